// A headless run on a data folder an earlier version filled: its traffic is indexed for search
// while the proxy runs, with progress lines, and traffic past the retention limit is removed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/RunLoop.h"
#include "storage/DatabaseManager.h"
#include "storage/SqliteHandle.h"
#include "support/ProxyProcess.h"
#include "support/SharedHome.h"
#include "support/WithoutSearchIndex.h"

namespace morvalen::test {
namespace {

// Exchanges `daysOld` days old, stored as an earlier version left them: no search index.
void storeWithoutIndex(const std::filesystem::path& file, const std::vector<std::pair<std::string, int>>& rows) {
    {
        RunLoop loop;
        DatabaseManager database(file, loop);
        for (const auto& [host, daysOld] : rows) {
            Transaction::Fields fields;
            fields.timestamp = now() - std::chrono::hours(24) * daysOld;
            fields.method = "GET";
            fields.url = "http://" + host + "/page";
            fields.host = host;
            fields.path = "/page";
            fields.statusCode = 200;
            fields.responseBody = "stored body of " + host;
            database.insertTransaction(Transaction(std::move(fields)));
        }
        database.waitUntilIdle();
    }
    auto db = SqliteConnection::open(file);
    removeSearchIndex(db);
}

std::string search(const SharedHome& home, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "search");
    ProxyProcess search(arguments, home.environment());
    EXPECT_EQ(search.waitForExit(), 0) << search.err();
    return search.out();
}

TEST(StoredTrafficUpkeepRun, AnEarlierVersionsTrafficIsIndexedAndOldTrafficRemoved) {
    SharedHome home;
    storeWithoutIndex(home.dataFolder() / "transactions.db",
                      {{"old-one.test", 40}, {"old-two.test", 35}, {"recent.test", 2}, {"today.test", 0}});

    ProxyProcess proxy({"--headless", "--port", "0", "--keep-days", "30"}, home.environment());
    ASSERT_NE(proxy.waitUntilListening(), 0u) << proxy.err();
    proxy.waitForError("Stored traffic indexed for search");
    proxy.waitForError("Removed 2 stored exchanges");
    proxy.signal(SIGTERM);
    ASSERT_EQ(proxy.waitForExit(), 0) << proxy.err();
    EXPECT_NE(proxy.err().find("Indexing stored traffic for search: 0 % (0 of 8)"), std::string::npos)
        << proxy.err();

    EXPECT_EQ(search(home, {"old-"}), "");
    const std::string recent = search(home, {"cent.te"});
    EXPECT_NE(recent.find("http://recent.test/page"), std::string::npos) << recent;
    EXPECT_NE(search(home, {"body of today", "--bodies"}).find("today.test"), std::string::npos);
}

TEST(StoredTrafficUpkeepRun, RetentionLimitsMustBeNumbers) {
    SharedHome home;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--headless", "--keep-days", "-1"},
          std::vector<std::string>{"--headless", "--keep-gb", "five"},
          std::vector<std::string>{"--headless", "--keep-days"}}) {
        ProxyProcess proxy(arguments, home.environment());
        EXPECT_EQ(proxy.waitForExit(), 2) << proxy.err();
        EXPECT_NE(proxy.err().find("--keep-"), std::string::npos) << proxy.err();
    }
}

}  // namespace
}  // namespace morvalen::test
