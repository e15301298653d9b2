#pragma once

#include <string_view>

namespace morvalen {

// Every key the program keeps in the settings store, with its stored type and the value an absent
// key reads as.
namespace settingsKeys {

inline constexpr std::string_view uiSplitRatio = "ui.splitRatio";                // number
inline constexpr std::string_view uiInterceptFilter = "ui.interceptFilter";      // text
inline constexpr std::string_view uiBreakpointsEnabled = "ui.breakpointsEnabled";  // boolean
inline constexpr std::string_view uiBreakOnRequests = "ui.breakOnRequests";      // boolean
inline constexpr std::string_view uiBreakOnResponses = "ui.breakOnResponses";    // boolean
inline constexpr std::string_view verboseLogging = "verboseLogging";             // boolean
inline constexpr std::string_view securityFiltersEnabled = "security.filtersEnabled";  // boolean
// Text: the SecurityAction raw value; absent or unknown keeps the current action.
inline constexpr std::string_view securityFilterAction = "security.filterAction";
// Data: the WebhookConfig JSON without "authToken"; absent or undecodable keeps the current one.
inline constexpr std::string_view securityWebhookConfig = "security.webhookConfig";
// Text, legacy: a Safe Browsing key from before it moved to the credential store.
inline constexpr std::string_view legacySafeBrowsingAPIKey = "safeBrowsingAPIKey";
inline constexpr std::string_view hasSeenWelcome = "hasSeenWelcome";             // boolean
// Text: the https address "Test HTTPS Proxy" fetches through the proxy; absent or empty uses
// defaultHttpsTestURL. Tests point it at a loopback TLS origin.
inline constexpr std::string_view setupHttpsTestURL = "setup.httpsTestURL";
// Text: the product's web page; the update check reads "<page>/version.txt" and the change log
// "<page>/changelog.txt". Absent or empty uses defaultProductPageURL.
inline constexpr std::string_view aboutProductPageURL = "about.productPageURL";
// Text: the scheme, host and port ("https://host[:port]") of each threat-intelligence service;
// absent or empty uses the public service. Tests point them at loopback servers.
inline constexpr std::string_view threatFeedsURLhausServer = "threatFeeds.urlhausServer";
inline constexpr std::string_view threatFeedsPhishTankServer = "threatFeeds.phishTankServer";
inline constexpr std::string_view threatFeedsOpenPhishServer = "threatFeeds.openPhishServer";
inline constexpr std::string_view threatFeedsSafeBrowsingServer = "threatFeeds.safeBrowsingServer";
// Number: seconds the proxy waits for the head of an origin's response before answering 504;
// absent, or not a positive number, uses defaultUpstreamResponseTimeoutSeconds. Read when the
// proxy starts.
inline constexpr std::string_view proxyUpstreamResponseTimeoutSeconds =
    "proxy.upstreamResponseTimeoutSeconds";
// Boolean: a host whose client refused the proxy's certificate twice in a row (an app that pins
// its certificates) is passed through undecrypted for the rest of the run; absent is true. Read
// when the proxy starts.
inline constexpr std::string_view rulesPassThroughPinnedApps = "rules.passThroughPinnedApps";

// Number: how long recorded traffic is kept, in days, and how large the traffic database may
// grow, in gigabytes; 0 is forever (no limit). Absent or not a number at least 0 uses the
// default.
inline constexpr std::string_view retentionKeepDays = "retention.keepDays";
inline constexpr std::string_view retentionKeepGigabytes = "retention.keepGB";

inline constexpr double defaultSplitRatio = 0.55;  // also for a stored value of 0 or less
inline constexpr int defaultKeepDays = 30;
inline constexpr double defaultKeepGigabytes = 5;
inline constexpr bool defaultBreakOnRequests = true;
inline constexpr std::string_view defaultHttpsTestURL = "https://httpbin.org/get";
inline constexpr std::string_view defaultProductPageURL = "https://morvalen.dev/proxy";
inline constexpr double defaultUpstreamResponseTimeoutSeconds = 300;
// Every other boolean reads as false and the filter as empty text when absent.

}  // namespace settingsKeys

// The credential-store items (service + account) that hold the program's two credentials.
namespace credentialItems {

inline constexpr std::string_view service = "com.morvalen.proxy";
inline constexpr std::string_view webhookAuthToken = "webhookAuthToken";
inline constexpr std::string_view safeBrowsingAPIKey = "safeBrowsingAPIKey";

}  // namespace credentialItems

}  // namespace morvalen
