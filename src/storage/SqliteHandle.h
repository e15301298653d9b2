#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace morvalen {

// A failed SQLite call; the message is SQLite's own text with the result code.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& message);
    // The extended result code (SQLITE_IOERR_WRITE, ...); primaryCode() strips it to its family.
    int code() const { return code_; }
    int primaryCode() const { return code_ & 0xff; }

private:
    int code_;
};

// One prepared statement, finalized on destruction. Every value reaches SQL through bind().
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, std::string_view sql);  // throws SqliteError
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Parameter indexes start at 1, as in SQLite.
    void bind(int index, std::int64_t value);
    void bind(int index, double value);
    void bind(int index, std::string_view text);  // copies the text
    // Binds text without copying it: the text must stay alive and unchanged until reset().
    void bindView(int index, std::string_view text);
    // Binds bytes as a BLOB without copying them, under the same rule as bindView.
    void bindBlobView(int index, std::string_view bytes);
    void bindNull(int index);

    // True when a row is ready, false when the statement has finished; throws on failure.
    bool step();
    // Steps a statement that returns no rows to its end.
    void run();
    // Ends the current execution (releasing its read snapshot) and clears the bindings.
    void reset();

    // Column indexes start at 0.
    bool isNull(int column) const;
    std::int64_t columnInt64(int column) const;
    double columnDouble(int column) const;
    std::string columnText(int column) const;
    // The value's bytes as stored, TEXT or BLOB alike.
    std::string columnBytes(int column) const;

private:
    void check(int result) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
};

// An open database connection, closed on destruction after its cached statements are finalized.
class SqliteConnection {
public:
    // Opens the file read-write, creating it when missing; throws SqliteError. Failures carry
    // extended result codes.
    static SqliteConnection open(const std::filesystem::path& file);

    ~SqliteConnection();
    SqliteConnection(SqliteConnection&& other) noexcept;
    SqliteConnection& operator=(SqliteConnection&& other) noexcept;
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Runs one or more statements without parameters; throws SqliteError.
    void execute(std::string_view sql);
    SqliteStatement prepare(std::string_view sql);

    // A statement kept prepared for the life of the connection, for the hot paths. The lease
    // resets it when it goes out of scope so that no read snapshot stays open.
    class StatementLease {
    public:
        explicit StatementLease(SqliteStatement& statement) : statement_(&statement) {}
        ~StatementLease() { statement_->reset(); }
        StatementLease(const StatementLease&) = delete;
        StatementLease& operator=(const StatementLease&) = delete;
        SqliteStatement& operator*() const { return *statement_; }
        SqliteStatement* operator->() const { return statement_; }

    private:
        SqliteStatement* statement_;
    };
    StatementLease cached(std::string_view sql);

    // How long a statement waits for another process's lock before failing with SQLITE_BUSY.
    void setBusyTimeout(std::chrono::milliseconds timeout);
    // True once the file this connection opened has been deleted or renamed: its writes then
    // reach a file nobody will find at the path again.
    bool fileHasMoved() const;
    // Ends a running statement with SQLITE_INTERRUPT once `stop` answers true. It is asked on
    // the thread running the statement, every thousand or so steps of SQLite's virtual machine
    // (not inside one long step such as an integrity check: see interrupt()).
    void setInterruptCheck(std::function<bool()> stop);
    // Ends the statements running now with SQLITE_INTERRUPT; any thread. A statement that
    // starts after every running one has ended is not affected.
    void interrupt() const;
    // Closing leaves a WAL file as it is instead of copying it into the database (for a file
    // that is to be set aside untouched).
    void skipCheckpointOnClose();
    // The first bytes of one text or blob value, read without loading the rest of it: a stored
    // value may be 64 MiB. Throws SqliteError (for a NULL value too).
    struct ValuePrefix {
        std::string bytes;       // at most the bytes asked for
        std::size_t totalBytes;  // of the whole value
    };
    ValuePrefix readValuePrefix(const char* table, const char* column, std::int64_t rowid,
                                std::size_t maxBytes);

    sqlite3* get() const { return db_; }

private:
    explicit SqliteConnection(sqlite3* db) : db_(db) {}
    void close() noexcept;

    sqlite3* db_ = nullptr;
    std::map<std::string, std::unique_ptr<SqliteStatement>, std::less<>> cache_;
    // Where SQLite's progress handler points: it stays put when the connection moves.
    std::unique_ptr<std::function<bool()>> interruptCheck_;
};

}  // namespace morvalen
