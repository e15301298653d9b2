#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "proxy/RecordRedaction.h"

namespace morvalen {
namespace {

TEST(RecordRedactionTest, UserInfoLeavesTheUrlAndNothingElseDoes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://user:pw@host/x", "http://host/x"},
        {"https://user@host:8443/?next=a@b", "https://host:8443/?next=a@b"},
        {"http://a:p@ss@host", "http://host"},  // the last '@' ends the user-info
        {"http://host/path@v2?mail=a@b.io#x@y", "http://host/path@v2?mail=a@b.io#x@y"},
        {"http://host:80/", "http://host:80/"},
        {"/origin/form@x", "/origin/form@x"},
        {"not a url", "not a url"},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(urlWithoutUserInfo(url), expected) << url;
}

TEST(RecordRedactionTest, TheRecordKeepsTheFieldName) {
    using ByName = std::map<std::string, std::string>;
    const ByName scanned = {{"proxy-authorization", "Basic eDp5"}, {"Authorization", "Bearer t"}, {"Host", "h"}};
    EXPECT_EQ(redactedRecordHeaders(scanned),
              (ByName{{"proxy-authorization", "<redacted>"}, {"Authorization", "Bearer t"}, {"Host", "h"}}));
    const http::HttpHeaders wire{{"Host", "h"}, {"Proxy-Authorization", "Basic eDp5"}, {"X", "1"}};
    EXPECT_EQ(redactedRecordHeaders(wire),
              (http::HttpHeaders{{"Host", "h"}, {"Proxy-Authorization", "<redacted>"}, {"X", "1"}}));
}

TEST(RecordRedactionTest, AStoredRecordIsRebuiltOnlyWhenItHoldsACredential) {
    Transaction::Fields fields;
    fields.method = "GET";
    fields.url = "http://host/x";
    fields.requestHeaders = {{"Proxy-Authorization", "<redacted>"}};
    const Transaction clean(fields);
    const Transaction same = redactedRecord(clean);
    EXPECT_EQ(&same.fields(), &clean.fields()) << "shared, not copied";

    fields.url = "http://user:pw@host/x";
    fields.requestHeaders = {{"Proxy-Authorization", "Basic eDp5"}};
    const Transaction old(fields);
    const Transaction shown = redactedRecord(old);
    EXPECT_EQ(shown.id(), old.id());
    EXPECT_EQ(shown.url(), "http://host/x");
    EXPECT_EQ(shown.requestHeaders(), (http::HttpHeaders{{"Proxy-Authorization", "<redacted>"}}));
}

}  // namespace
}  // namespace morvalen
