#include "setup/HttpsProxyTest.h"

namespace morvalen::setup {

ProxyTestOutcome classifyProxyTest(const HttpClientResult& result) {
    if (result.response) {
        if (result.response->status == 200) return {true, "✓ HTTPS proxy test successful! (Status: 200)"};
        return {false, "✗ Proxy test failed: Invalid response"};
    }
    const std::string& text = result.error;
    if (result.failure == HttpClientFailure::tls || text.find("certificate") != std::string::npos ||
        text.find("SSL") != std::string::npos) {
        return {false, "✗ Test failed: Certificate trust issue"};
    }
    if (result.failure == HttpClientFailure::couldNotConnect) return {false, "✗ Test failed: Proxy not running?"};
    return {false, "✗ Test failed: " + text};
}

ProxyTestOutcome testHttpsProxy(const std::string& url, std::uint16_t port,
                                const std::optional<std::filesystem::path>& caBundle,
                                std::chrono::milliseconds timeout) {
    // No port: the proxy has never listened anywhere.
    if (port == 0) return {false, "✗ Test failed: Proxy not running?"};
    HttpClientRequest request;
    request.url = url;
    HttpClientOptions options;
    options.timeout = timeout;
    options.proxy = "http://127.0.0.1:" + std::to_string(port);
    options.followRedirects = false;
    options.caBundleFile = caBundle;
    return classifyProxyTest(HttpClient().perform(request, options));
}

}  // namespace morvalen::setup
