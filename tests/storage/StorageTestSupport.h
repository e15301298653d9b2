#pragma once

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/RunLoop.h"
#include "storage/DatabaseManager.h"

namespace morvalen::testing {

using TemporaryDirectory = test::TempDir;

using Lines = std::vector<std::string>;

// Printed output as lines, without their line feeds.
inline Lines splitLines(const std::string& text) {
    Lines lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

inline TimePoint at(const char* databaseDate) {
    const auto parsed = parseDatabaseDate(databaseDate);
    if (!parsed) throw std::invalid_argument(databaseDate);
    return *parsed;
}

inline Transaction::Fields requestFields(std::string method, std::string url, std::string host,
                                         std::string path, std::optional<int> status,
                                         TimePoint timestamp) {
    Transaction::Fields fields;
    fields.timestamp = timestamp;
    fields.method = std::move(method);
    fields.url = std::move(url);
    fields.host = std::move(host);
    fields.path = std::move(path);
    fields.statusCode = status;
    fields.duration = 0.125;
    fields.requestHeaders = {{"Host", fields.host}};
    fields.responseHeaders = {{"Content-Type", "text/plain"}};
    fields.protocolType = ProtocolType::rest;
    return fields;
}

constexpr std::chrono::seconds kWaitLimit{10};

// A database in a temporary folder and the run loop its completions are posted to.
class DatabaseFixture : public ::testing::Test {
protected:
    std::filesystem::path databaseFile() const {
        return directory_.path() / ".morvalen-proxy" / "transactions.db";
    }

    // A second connection to the file, as another program would open it: it waits its turn
    // while the manager's queue writes (indexing bodies after inserts, say).
    SqliteConnection openBeside() const {
        auto db = SqliteConnection::open(databaseFile());
        db.setBusyTimeout(kWaitLimit);
        return db;
    }

    // Ready once its queue has run the start-up check and the schema.
    DatabaseManager& database() {
        if (!database_) {
            database_ = std::make_unique<DatabaseManager>(databaseFile(), mainLoop_);
            database_->waitUntilIdle();
        }
        return *database_;
    }

    void closeDatabase() { database_.reset(); }

    void insert(const Transaction& transaction) {
        bool done = false;
        database().insertTransaction(transaction, [&done] { done = true; });
        ASSERT_TRUE(mainLoop_.runUntil([&] { return done; }, kWaitLimit));
    }

    std::vector<Transaction> search(const std::string& query, bool includeBody = false,
                                    bool sortNewest = true, int limit = 10000) {
        std::optional<std::vector<Transaction>> result;
        database().search(query, includeBody, sortNewest, limit,
                          [&result](std::vector<Transaction> found) { result = std::move(found); });
        EXPECT_TRUE(mainLoop_.runUntil([&] { return result.has_value(); }, kWaitLimit));
        return result.value_or(std::vector<Transaction>{});
    }

    void deleteAll() {
        bool done = false;
        database().deleteAll([&done] { done = true; });
        ASSERT_TRUE(mainLoop_.runUntil([&] { return done; }, kWaitLimit));
    }

    TemporaryDirectory directory_;
    RunLoop mainLoop_;
    std::unique_ptr<DatabaseManager> database_;
};

}  // namespace morvalen::testing
