// The traffic database's file: opening it, the start-up check, a file that is damaged, lost or
// failing, and the notices about it.
#include <exception>
#include <utility>

#include "platform/DataFolder.h"
#include "storage/DatabaseErrors.h"
#include "storage/DatabaseFileCheck.h"
#include "storage/DatabaseManager.h"
#include "storage/DatabaseSchema.h"
#include "storage/TransactionRow.h"

namespace morvalen {

namespace {

// How long a statement waits for another process's lock: a `search` or `har` run holds the file
// for reading while its query runs, and a commit waits for it to finish.
constexpr std::chrono::milliseconds kLockWait{2000};

}  // namespace

std::optional<std::string> DatabaseManager::openForRecording() {
    if (auto failure = openConnection()) return failure;
    try {
        // The first page and the write lock: enough to know whether recording can work.
        auto version = db_->prepare("PRAGMA schema_version");
        version.step();
        db_->execute("BEGIN IMMEDIATE");
        db_->execute("ROLLBACK");
    } catch (const SqliteError& error) {
        if (!saysDamaged(error)) {
            reportDatabaseError("Database setup error: ", error);
            return error.what();
        }
        // Not a database at all (or its first page is damaged): nothing to check further.
        if (auto failure = setDamagedFileAside(error.what())) return failure;
    }
    // Reading the whole file takes seconds per gigabyte: it runs first on the queue rather than
    // holding up the start. Everything else queues behind it, so nothing is written into a file
    // before it has passed.
    dbQueue_.async([this] { checkThenPrepare(); });
    return std::nullopt;
}

void DatabaseManager::checkThenPrepare() {
    std::optional<std::string> damage;
    if (db_ && beginRead(&*db_)) {
        try {
            damage = findDatabaseDamage(*db_);
        } catch (const std::exception& error) {
            // Not a verdict on the file: recording goes on in it, as it did before the check.
            const std::string file = databaseFile_.string();
            reportDatabaseLine(wasInterrupted(error)
                                   ? "The check of " + file + " was cut short by the stop"
                                   : "The check of " + file + " could not run: " + error.what());
        }
        endRead();
    }
    if (damage && setDamagedFileAside(*damage)) return;
    if (db_ && !prepareConnection()) startIndexing();
}

std::optional<std::string> DatabaseManager::setDamagedFileAside(const std::string& damage) {
    if (db_) {
        db_->skipCheckpointOnClose();
        db_.reset();
    }
    std::filesystem::path aside;
    try {
        aside = keepDatabaseAside(databaseFile_);
    } catch (const std::exception& error) {
        // It stays closed: the reconnect rule must not open it again and write into it.
        keptClosed_ = true;
        const std::string failure =
            "it is damaged (" + damage + ") and could not be kept aside: " + error.what();
        reportDatabaseLine("Database setup error: " + failure);
        notify({DatabaseNotice::Kind::writesFailing,
                "Exchanges cannot be stored in " + databaseFile_.string() + ": " + failure});
        return failure;
    }
    // Kept rather than repaired or replaced in place: what can still be read is the user's.
    const std::string line = "The traffic database " + databaseFile_.string() + " is damaged (" +
                             damage + "); it is kept as " + aside.string() +
                             " and a new database is started";
    reportDatabaseLine(line);
    notify({DatabaseNotice::Kind::keptAside, line});
    return openConnection();
}

std::optional<std::string> DatabaseManager::setupDatabase() {
    if (auto failure = openConnection()) return failure;
    return prepareConnection();
}

std::optional<std::string> DatabaseManager::openConnection() {
    try {
        const auto folder = databaseFile_.parent_path();
        if (!folder.empty() && DataFolder::ensureExists(folder)) {
            reportDatabaseLine("Created .morvalen-proxy directory at: " + folder.string());
        }
        DataFolder::createPrivateFile(databaseFile_);
        const bool newFile = std::filesystem::file_size(databaseFile_) == 0;
        db_ = SqliteConnection::open(databaseFile_);
        db_->setBusyTimeout(kLockWait);
        db_->setInterruptCheck([this] { return reading_ && readsAbandoned_.load(); });
        // Nothing is mapped (see the class comment), from the first read on. Searches read the
        // file with a read call per page instead.
        db_->execute("PRAGMA mmap_size=0");
        if (role_ == Role::recorder) {
            // Takes effect on a new file only, before anything is written (an existing one keeps
            // its pages). Every page a search reads is a read call and a trip through the page
            // cache: with 64 KiB pages a scan of the table costs what it cost mapped.
            db_->execute("PRAGMA page_size=65536");
            // Pages freed by retention can be handed back a few at a time, without rewriting the
            // file. Only for a new file: on an existing one the pragma writes its header (a
            // damaged file must stay as it was), and switching an existing file over would
            // rewrite it whole; it keeps its free pages for reuse.
            if (newFile) db_->execute("PRAGMA auto_vacuum=INCREMENTAL");
        }
    } catch (const std::exception& error) {
        db_.reset();
        reportDatabaseError("Database setup error: ", error);
        return error.what();
    }
    reportDatabaseLine("Database opened/created at: " + databaseFile_.string());
    return std::nullopt;
}

std::optional<std::string> DatabaseManager::prepareConnection() {
    // A failure keeps the connection: only a missing one is retried.
    try {
        // Inserts touch random pages of the id index: a 32 MiB cache keeps them from being read
        // again.
        db_->execute("PRAGMA cache_size=-32768");
        if (role_ == Role::recorder) {
            // Files of earlier versions are in WAL mode; leaving it needs the file to itself,
            // which the recording lock and a moment without readers give.
            auto mode = db_->prepare("PRAGMA journal_mode=TRUNCATE");
            if (mode.step() && mode.columnText(0) != "truncate") {
                reportDatabaseLine("The database stays in " + mode.columnText(0) +
                       " journal mode until the next start: another process is reading it");
            }
        }
        db_->execute("PRAGMA synchronous=NORMAL");
        createDatabaseSchema(*db_);
        // Only the recording process ends streams: a reader may run beside it while they flow.
        if (role_ == Role::recorder) db_->execute(kEndAbandonedStreamsSql);
    } catch (const std::exception& error) {
        reportDatabaseError("Database setup error: ", error);
        return error.what();
    }
    reportDatabaseLine("Database schema initialized successfully");
    return std::nullopt;
}

SqliteConnection* DatabaseManager::connection() {
    if (!db_ && !keptClosed_) {
        reportDatabaseLine("Database connection lost, attempting to recreate...");
        setupDatabase();
    }
    return db_ ? &*db_ : nullptr;
}

void DatabaseManager::notify(DatabaseNotice notice) {
    mainQueue_.post([weak = std::weak_ptr<NoticeBoard>(notices_), notice = std::move(notice)] {
        const auto board = weak.lock();
        if (!board) return;
        if (board->handler) {
            board->handler(notice);
        } else {
            board->waiting.push_back(notice);
        }
    });
}

void DatabaseManager::setNoticeHandler(std::function<void(const DatabaseNotice&)> handler) {
    notices_->handler = std::move(handler);
    auto waiting = std::move(notices_->waiting);
    notices_->waiting.clear();
    if (!notices_->handler) return;
    for (const DatabaseNotice& notice : waiting) notices_->handler(notice);
}

void DatabaseManager::storageFailed(const std::string& what) {
    // Opened again for the next write: a file that was replaced or a journal that could not be
    // created may work on a fresh connection.
    db_.reset();
    if (storageFailing_) return;
    storageFailing_ = true;
    notify({DatabaseNotice::Kind::writesFailing,
            "Exchanges cannot be stored in " + databaseFile_.string() + ": " + what});
}

void DatabaseManager::storageWorks() {
    if (!storageFailing_) return;
    storageFailing_ = false;
    reportDatabaseLine("Exchanges are stored in " + databaseFile_.string() + " again");
    notify({DatabaseNotice::Kind::writesResumed,
            "Exchanges are stored in " + databaseFile_.string() + " again"});
}

void DatabaseManager::watchFile(std::chrono::milliseconds interval) {
    watchTimer_ = mainQueue_.scheduleRepeating(interval, [this] {
        enqueue([this] {
            if (db_ && db_->fileHasMoved()) replaceMovedFile();
        });
    });
}

void DatabaseManager::replaceMovedFile() {
    // What was written before is in the file that moved (gone, if it was deleted); writes from
    // here on must not follow it.
    const std::string line = "The traffic database " + databaseFile_.string() +
                             " was deleted or renamed while recording; recording continues in "
                             "a new database there";
    reportDatabaseLine(line);
    db_.reset();
    setupDatabase();
    notify({DatabaseNotice::Kind::fileReplaced, line});
}

}  // namespace morvalen
