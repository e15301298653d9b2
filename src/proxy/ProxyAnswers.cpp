#include "proxy/ProxyAnswers.h"

#include "proxy/ClientChannel.h"
#include "proxy/ProxyContext.h"

namespace morvalen {

namespace {

void sendWholeResponse(ClientChannel& connection, int status, http::HttpHeaders headers,
                       const std::string& body, std::string_view requestMethod) {
    if (!connection.isActive()) return;
    http::HttpResponseHead head;
    head.status = status;
    head.reason = std::string(http::standardReasonPhrase(status));
    head.headers = std::move(headers);
    connection.writeResponseHead(head, requestMethod);
    if (!body.empty()) connection.writeResponseBody(body);
    connection.writeResponseEnd();
    connection.flush();
}

constexpr std::string_view blockedPageHead =
    "<html>\n"
    "<head><title>Request Blocked by Morvalen Security</title></head>\n"
    "<body style=\"font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, "
    "sans-serif; padding: 40px; max-width: 800px; margin: 0 auto;\">\n"
    "    <h1 style=\"color: #d32f2f;\">\xF0\x9F\x9B\xA1\xEF\xB8\x8F Request Blocked</h1>\n"
    "    <p>This request was blocked by Morvalen security filters.</p>\n"
    "    <h2 style=\"color: #555;\">Security Alerts:</h2>\n"
    "    <ul style=\"background: #f5f5f5; padding: 20px; border-radius: 8px;\">\n"
    "    ";

constexpr std::string_view blockedPageTail =
    "\n"
    "    </ul>\n"
    "    <p style=\"color: #666; margin-top: 30px; font-size: 14px;\">\n"
    "        To allow this request, add the domain to your whitelist in Morvalen Security "
    "Settings.\n"
    "    </p>\n"
    "</body>\n"
    "</html>";

}  // namespace

std::string htmlEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&#39;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::string blockedPageHtml(const std::vector<SecurityAlert>& alerts) {
    std::string page(blockedPageHead);
    for (std::size_t i = 0; i < alerts.size(); ++i) {
        const SecurityAlert& alert = alerts[i];
        if (i > 0) page += '\n';
        page += "<li><strong>[";
        page += rawValue(alert.severity);
        page += "]</strong> ";
        page += htmlEscape(alert.message);
        page += "<br><small style='color: #666;'>";
        page += htmlEscape(alert.details);
        page += "</small></li>";
    }
    page += blockedPageTail;
    return page;
}

void sendAnswer(ClientChannel& connection, int status, http::HttpHeaders headers,
                const std::string& body, std::string_view requestMethod) {
    sendWholeResponse(connection, status, std::move(headers), body, requestMethod);
}

std::string blockedByRuleText(std::string_view ruleLabel) {
    return "Blocked by the Morvalen Proxy rule \"" + std::string(ruleLabel) + "\".\n";
}

std::string badGatewayText(std::string_view reason) {
    return "Morvalen Proxy could not complete the request: " + std::string(reason) + "\n";
}

void sendError(ClientChannel& connection, std::string_view requestMethod,
               std::string_view reason, int status) {
    const std::string text = badGatewayText(reason);
    sendWholeResponse(connection, status,
                      {{"Content-Type", "text/plain; charset=utf-8"},
                       {"Content-Length", std::to_string(text.size())}},
                      text, requestMethod);
}

void sendBlockedResponse(ClientChannel& connection, std::string_view requestMethod,
                         const std::vector<SecurityAlert>& alerts) {
    const std::string page = blockedPageHtml(alerts);
    sendWholeResponse(connection, 403,
                      {{"Content-Type", "text/html; charset=utf-8"},
                       {"Content-Length", std::to_string(page.size())},
                       {"X-Blocked-By", "Morvalen-Security"}},
                      page, requestMethod);
}

}  // namespace morvalen
