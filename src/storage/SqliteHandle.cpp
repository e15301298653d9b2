/*
 * Owns SQLite's C handles in move-only classes and turns failing result codes into SqliteError. A
 * connection opens the database file and hands out statements, either owned by the caller
 * (prepare) or kept in its cache and lent through a lease (cached). A statement is bound, stepped,
 * read column by column while it stands on a row, and reset before it is bound again. Statements
 * hold the raw database pointer for their error texts, so they are not to be used once their
 * connection is closed.
 */
#include "storage/SqliteHandle.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include <sqlite3.h>

namespace morvalen {

namespace {

std::string describe(int code, std::string_view message) {
    return std::string(message) + " (code: " + std::to_string(code) + ")";
}

// The text belongs to the connection's latest call, so it must be fetched before another call on
// the same handle replaces it. Without a handle only the generic text for the code is left.
SqliteError lastError(sqlite3* db, int code) {
    return SqliteError(code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

}  // namespace

SqliteError::SqliteError(int code, const std::string& message)
    : std::runtime_error(describe(code, message)), code_(code) {}

// --- SqliteStatement ---

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
    // SQLite takes the length as an int. A larger size could turn negative in the cast below,
    // which SQLite reads as "up to the first NUL", and a string_view need not have one.
    if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw SqliteError(SQLITE_TOOBIG, "statement text too long");
    }
    const int result = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()),
                                          &statement_, nullptr);
    if (result != SQLITE_OK) {
        // A constructor that throws gets no destructor call. After a failed prepare the pointer is
        // null and finalizing null does nothing, so the error text is still that of the prepare.
        sqlite3_finalize(statement_);
        throw lastError(db, result);
    }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      statement_(std::exchange(other.statement_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        // The statement held so far would leak if it were overwritten. The self check above keeps
        // an object from finalizing what it is about to keep.
        sqlite3_finalize(statement_);
        db_ = std::exchange(other.db_, nullptr);
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

void SqliteStatement::check(int result) const {
    if (result != SQLITE_OK) throw lastError(db_, result);
}

void SqliteStatement::bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(statement_, index, value));
}

void SqliteStatement::bind(int index, double value) {
    check(sqlite3_bind_double(statement_, index, value));
}

void SqliteStatement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text before the call returns, so a temporary string
    // may be passed. A view with a null data pointer binds NULL, not empty text.
    check(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
}

void SqliteStatement::bindView(int index, std::string_view text) {
    check(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_STATIC,
                              SQLITE_UTF8));
}

void SqliteStatement::bindBlobView(int index, std::string_view bytes) {
    check(sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_STATIC));
}

void SqliteStatement::bindNull(int index) { check(sqlite3_bind_null(statement_, index)); }

bool SqliteStatement::step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    // Everything but a row or the end lands here, a lock timeout (SQLITE_BUSY) and an interrupt
    // included.
    throw lastError(db_, result);
}

void SqliteStatement::run() {
    while (step()) {
    }
}

void SqliteStatement::reset() {
    // The result repeats the last step's error, which its caller has already seen.
    sqlite3_reset(statement_);
    // sqlite3_reset alone keeps the bound values. Clearing them drops the pointers left by the
    // view bindings, and a parameter not bound in the next round is NULL instead of the previous
    // round's value.
    sqlite3_clear_bindings(statement_);
}

bool SqliteStatement::isNull(int column) const {
    // To be asked before the column is read: once a read has converted the value, SQLite leaves
    // its reported type undefined.
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::columnInt64(int column) const {
    return sqlite3_column_int64(statement_, column);
}

double SqliteStatement::columnDouble(int column) const {
    return sqlite3_column_double(statement_, column);
}

std::string SqliteStatement::columnText(int column) const {
    const auto* text = sqlite3_column_text(statement_, column);
    // Asked after the text call, which may convert the value: the size is then that of the UTF-8
    // form. Building the string from it keeps embedded NULs.
    const int size = sqlite3_column_bytes(statement_, column);
    if (text == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::string SqliteStatement::columnBytes(int column) const {
    // A BLOB read as a blob keeps every byte; TEXT comes back as it was stored.
    const void* bytes = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    // SQLite gives a null pointer for a zero-length BLOB as well as for NULL; isNull() tells them
    // apart.
    if (bytes == nullptr) return {};
    return std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

// --- SqliteConnection ---

SqliteConnection SqliteConnection::open(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    const int result = sqlite3_open_v2(file.c_str(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (result != SQLITE_OK) {
        // The text lives in the handle, so it is copied into the error before the handle is
        // closed.
        SqliteError error = lastError(db, result);
        sqlite3_close_v2(db);  // a handle is returned even when opening fails
        throw error;
    }
    // An I/O failure says which call failed (SQLITE_IOERR_WRITE, _FSYNC, ...).
    sqlite3_extended_result_codes(db, 1);
    return SqliteConnection(db);
}

SqliteConnection::~SqliteConnection() { close(); }

SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      interruptCheck_(std::move(other.interruptCheck_)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
    if (this != &other) {
        // The old connection goes first, because its progress handler points at the function freed
        // by the last assignment.
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
        interruptCheck_ = std::move(other.interruptCheck_);
    }
    return *this;
}

void SqliteConnection::close() noexcept {
    // Statements go before the handle: sqlite3_close_v2 puts off the real close while any of its
    // statements is unfinalized.
    cache_.clear();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void SqliteConnection::execute(std::string_view sql) {
    // sqlite3_exec reads up to a NUL, which a string_view does not promise.
    const std::string text(sql);
    char* message = nullptr;
    const int result = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (result != SQLITE_OK) {
        const std::string reason = message != nullptr ? message : sqlite3_errstr(result);
        sqlite3_free(message);
        throw SqliteError(result, reason);
    }
}

void SqliteConnection::setBusyTimeout(std::chrono::milliseconds timeout) {
    sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

bool SqliteConnection::fileHasMoved() const {
    int moved = 0;
    // A VFS that cannot tell leaves the answer at "not moved".
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved);
    return moved != 0;
}

void SqliteConnection::setInterruptCheck(std::function<bool()> stop) {
    interruptCheck_ = std::make_unique<std::function<bool()>>(std::move(stop));
    constexpr int kStepsBetweenChecks = 1000;
    // A lambda without captures can serve as the C callback, so the function object travels as the
    // void pointer. A non-zero answer stops the statement.
    sqlite3_progress_handler(
        db_, kStepsBetweenChecks,
        [](void* check) { return (*static_cast<std::function<bool()>*>(check))() ? 1 : 0; },
        interruptCheck_.get());
}

void SqliteConnection::interrupt() const { sqlite3_interrupt(db_); }

void SqliteConnection::skipCheckpointOnClose() {
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

SqliteConnection::ValuePrefix SqliteConnection::readValuePrefix(const char* table,
                                                                const char* column,
                                                                std::int64_t rowid,
                                                                std::size_t maxBytes) {
    sqlite3_blob* raw = nullptr;
    const int opened = sqlite3_blob_open(db_, "main", table, column, rowid, 0, &raw);
    // Takes the handle before the check, so that the throws below close it too; a null handle is
    // not passed to the deleter.
    const std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> blob(raw, &sqlite3_blob_close);
    if (opened != SQLITE_OK) throw lastError(db_, opened);
    const auto total = static_cast<std::size_t>(sqlite3_blob_bytes(blob.get()));
    // A value of 10000 bytes read with maxBytes 4096 gives 4096 bytes and a total of 10000; one of
    // 100 bytes gives 100 and 100. The read never asks past the end, which SQLite would refuse.
    ValuePrefix prefix{std::string(std::min(total, maxBytes), '\0'), total};
    const int read = sqlite3_blob_read(blob.get(), prefix.bytes.data(),
                                       static_cast<int>(prefix.bytes.size()), 0);
    if (read != SQLITE_OK) throw lastError(db_, read);
    return prefix;
}

SqliteStatement SqliteConnection::prepare(std::string_view sql) {
    return SqliteStatement(db_, sql);
}

SqliteConnection::StatementLease SqliteConnection::cached(std::string_view sql) {
    auto found = cache_.find(sql);
    if (found == cache_.end()) {
        // The statement is prepared before the map gets its entry, so SQL that fails to prepare
        // leaves nothing in the cache.
        found = cache_.emplace(std::string(sql), std::make_unique<SqliteStatement>(db_, sql)).first;
    }
    // Two leases for the same SQL share one statement, and the first to end resets it under the
    // other, so only one may be alive at a time.
    return StatementLease(*found->second);
}

}  // namespace morvalen
