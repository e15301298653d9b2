#pragma once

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
    int code() const { return code_; }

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
    // Opens the file read-write, creating it when missing; throws SqliteError.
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

    sqlite3* get() const { return db_; }

private:
    explicit SqliteConnection(sqlite3* db) : db_(db) {}
    void close() noexcept;

    sqlite3* db_ = nullptr;
    std::map<std::string, std::unique_ptr<SqliteStatement>, std::less<>> cache_;
};

}  // namespace morvalen
