#include <gtest/gtest.h>

#include "proxy/ProxyAnswers.h"

namespace morvalen {
namespace {

SecurityAlert alert(AlertSeverity severity, std::string message, std::string details) {
    SecurityAlert a;
    a.severity = severity;
    a.message = std::move(message);
    a.details = std::move(details);
    return a;
}

TEST(BlockedPage, ListsAlertsEscapedWithTheFirstAfterFourBlanks) {
    const std::string page = blockedPageHtml(
        {alert(AlertSeverity::critical, "Malicious URL detected", "Listed by <feed> & 'co'"),
         alert(AlertSeverity::low, "Second", "\"quoted\"")});
    const std::string expectedItems =
        "    <ul style=\"background: #f5f5f5; padding: 20px; border-radius: 8px;\">\n"
        "    <li><strong>[Critical]</strong> Malicious URL detected<br><small style='color: "
        "#666;'>Listed by &lt;feed&gt; &amp; &#39;co&#39;</small></li>\n"
        "<li><strong>[Low]</strong> Second<br><small style='color: #666;'>&quot;quoted&quot;"
        "</small></li>\n"
        "    </ul>\n";
    EXPECT_NE(page.find(expectedItems), std::string::npos) << page;
    EXPECT_EQ(page.rfind("<html>\n<head><title>Request Blocked by Morvalen Security</title></head>\n", 0), 0u);
    EXPECT_NE(page.find("<h1 style=\"color: #d32f2f;\">\xF0\x9F\x9B\xA1\xEF\xB8\x8F Request Blocked</h1>"),
              std::string::npos);
    EXPECT_TRUE(page.ends_with("    </p>\n</body>\n</html>"));
}

}  // namespace
}  // namespace morvalen
