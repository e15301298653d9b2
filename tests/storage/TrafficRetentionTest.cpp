#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/SearchIndex.h"
#include "storage/TrafficRetention.h"
#include "StorageTestSupport.h"

namespace morvalen {
namespace {

using testing::at;
using testing::DatabaseFixture;
using testing::kWaitLimit;
using testing::requestFields;

std::int64_t scalar(SqliteConnection& db, const std::string& sql) {
    auto statement = db.prepare(sql);
    EXPECT_TRUE(statement.step()) << sql;
    return statement.columnInt64(0);
}

class TrafficRetentionTest : public DatabaseFixture {
protected:
    // One exchange a day for `days` days ending at `today`, each with a 100 KiB body.
    std::vector<Transaction> storeDays(int days, TimePoint today) {
        std::vector<Transaction> stored;
        for (int day = days - 1; day >= 0; --day) {
            auto fields = requestFields("GET", "http://day" + std::to_string(day) + ".test/", "day.test",
                                        "/", 200, today - std::chrono::hours(24) * day);
            fields.responseBody = std::string(100 * 1024, 'x');
            stored.emplace_back(std::move(fields));
            database().insertTransaction(stored.back());
        }
        database().waitUntilIdle();
        return stored;
    }

    std::int64_t applyRetention(const RetentionPolicy& policy) {
        TrafficRetention retention(database(), mainLoop_);
        std::optional<std::int64_t> removed;
        retention.apply(policy, [&](std::int64_t n) { removed = n; });
        EXPECT_TRUE(mainLoop_.runUntil([&] { return removed.has_value(); }, kWaitLimit));
        return removed.value_or(-1);
    }
};

TEST_F(TrafficRetentionTest, OldExchangesGoPinnedOnesAndAlertsStay) {
    const TimePoint today = now();
    const auto stored = storeDays(40, today);
    auto db = openBeside();
    // The oldest exchange is pinned, the second oldest has an alert.
    db.execute("UPDATE transactions SET pinned = 1 WHERE id = '" + stored[0].id().toString() + "'");
    db.execute("INSERT INTO security_alerts (id, timestamp, transaction_id, alert_type, severity, "
               "message, details) VALUES ('a1', '2026-01-01T00:00:00.000', '" +
               stored[1].id().toString() + "', 'PII Leak', 'Low', 'm', 'd')");

    EXPECT_EQ(applyRetention({30, 0}), 9);  // days 39..31 but the pinned one
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM transactions"), 31);
    EXPECT_EQ(scalar(db, "SELECT pinned FROM transactions ORDER BY timestamp LIMIT 1"), 1);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM security_alerts"), 1);
    // The index went with the rows.
    EXPECT_EQ(search("day35.test").size(), 0u);
    EXPECT_EQ(search("day29.test").size(), 1u);
    EXPECT_EQ(search("day39.test").size(), 1u);

    EXPECT_EQ(applyRetention({0, 0}), 0);  // forever
    EXPECT_EQ(applyRetention({30, 0}), 0);
}

TEST_F(TrafficRetentionTest, OverTheSizeLimitTheOldestGoWhateverTheirAge) {
    const TimePoint today = now();
    storeDays(60, today);  // about 6 MB
    auto db = openBeside();
    const auto usedBytes = [&] {
        return (scalar(db, "PRAGMA page_count") - scalar(db, "PRAGMA freelist_count")) *
               scalar(db, "PRAGMA page_size");
    };
    ASSERT_GT(usedBytes(), 5'000'000);
    const std::int64_t removed = applyRetention({0, 0.003});
    EXPECT_GT(removed, 20);
    EXPECT_LE(usedBytes(), 3'000'000);
    // The newest stayed.
    EXPECT_EQ(search("day0.test").size(), 1u);
    EXPECT_EQ(search("day59.test").size(), 0u);
}

}  // namespace
}  // namespace morvalen
