#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/RunLoop.h"
#include "storage/DatabaseManager.h"

namespace morvalen::cli {

// The data folder's traffic database, opened for one terminal command beside any program that
// records into it: a reader, which never sets a damaged file aside. Its statements wait up to
// two seconds for the recorder's lock; the recorder commits at least every 250 ms.
class CommandDatabase {
public:
    // Nothing after saying on standard error why not. A missing file is made only when
    // `create`; otherwise it is reported as nothing recorded yet.
    static std::unique_ptr<CommandDatabase> open(bool create);

    // Runs `work` on the database queue and waits for it. False after saying on standard error
    // "<what> failed: FILE: <reason>" (a lock held too long says so in words).
    bool run(std::string_view what, const std::function<void(SqliteConnection&)>& work);

    const std::filesystem::path& file() const { return database_.databaseFile(); }

    explicit CommandDatabase(const std::filesystem::path& file);

private:
    RunLoop loop_;
    DatabaseManager database_;
};

}  // namespace morvalen::cli
