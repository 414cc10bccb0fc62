#pragma once

// A thin RAII layer over SQLite's C API: connections, cached statements with
// bound values, and rows read by column.

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <dravel_error/error.hpp>

struct sqlite3;
struct sqlite3_stmt;

namespace dravel_sqlite_manager {

using dravel_error::Result;

// A value bound to a statement parameter or read from a column.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

class Connection;

// A column value's storage class.
enum class ColumnType { Integer, Float, Text, Blob, Null };

// The error of a column value that cannot be read the way the caller reads
// it: "Failed to decode column <column>: <what>".
dravel_error::Error decode_error(std::string_view column, std::string_view what);

class Row {
public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
    int columns() const;
    ColumnType type(int column) const;
    bool is_null(int column) const;
    std::int64_t int64(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    // The text, refused with the decode error (naming `label`, or the
    // column's own name when empty) unless it is well-formed UTF-8.
    Result<std::string> utf8_text(int column, std::string_view label = {}) const;
    std::optional<std::string> optional_text(int column) const;
    std::optional<double> optional_real(int column) const;
    std::optional<std::int64_t> optional_int64(int column) const;
    std::string column_name(int column) const;

private:
    sqlite3_stmt* stmt_;
};

// A prepared statement from a connection's cache; reset and unbound when released.
class Statement {
public:
    Statement(Connection* conn, sqlite3_stmt* stmt) : conn_(conn), stmt_(stmt) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    Result<void> bind(int index, const SqlValue& value);
    Result<void> bind_all(const std::vector<SqlValue>& values);
    // Advances to the next row: true with a row, false when done.
    Result<bool> step();
    // Binds `values`, runs the statement to its end (rows discarded) and
    // resets it for the next run, so one preparation serves many rows.
    Result<void> run(const std::vector<SqlValue>& values);
    Row row() const { return Row(stmt_); }

private:
    Connection* conn_;
    sqlite3_stmt* stmt_;
};

class Connection {
public:
    static constexpr std::size_t kStatementCacheSize = 100;

    static Result<std::unique_ptr<Connection>> open(const std::string& path, std::chrono::milliseconds busy_timeout);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one or more statements that take no parameters.
    Result<void> execute_batch(std::string_view sql);
    // Runs one statement with bound values; rows it returns are discarded.
    Result<void> execute(std::string_view sql, const std::vector<SqlValue>& params = {});
    Result<Statement> prepare(std::string_view sql);

    // Calls `on_row` for every row; stops early when it returns false.
    template <class F>
    Result<void> query(std::string_view sql, const std::vector<SqlValue>& params, F&& on_row)
    {
        auto stmt = prepare(sql);
        if (!stmt) return dravel_error::Unexpected(stmt.error());
        if (auto b = stmt->bind_all(params); !b) return b;
        while (true) {
            auto more = stmt->step();
            if (!more) return dravel_error::Unexpected(more.error());
            if (!*more) return {};
            if constexpr (std::is_same_v<decltype(on_row(stmt->row())), bool>) {
                if (!on_row(stmt->row())) return {};
            } else {
                on_row(stmt->row());
            }
        }
    }

    bool healthy();
    dravel_error::Error last_error() const;
    sqlite3* handle() const { return db_; }
    std::chrono::steady_clock::time_point created() const { return created_; }
    std::size_t cached_statements() const { return cache_.size(); }

private:
    friend class Statement;
    explicit Connection(sqlite3* db);
    void release(sqlite3_stmt* stmt);

    sqlite3* db_;
    std::chrono::steady_clock::time_point created_;
    // Most recently used first; the map points into the list.
    std::list<std::pair<std::string, sqlite3_stmt*>> lru_;
    std::unordered_map<std::string, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator> cache_;
    std::unordered_map<sqlite3_stmt*, std::string> checked_out_;
};

// Bounds the work of the statements that run on a connection while it lives:
// once they have taken `steps` virtual-machine steps in all, SQLite interrupts
// the running statement, which then fails. A crafted file (a view over an
// endless query, say) cannot keep its reader busy for ever.
class WorkLimit {
public:
    WorkLimit(Connection& conn, std::uint64_t steps);
    ~WorkLimit();
    WorkLimit(const WorkLimit&) = delete;
    WorkLimit& operator=(const WorkLimit&) = delete;

    bool exceeded() const { return exceeded_; }
    std::uint64_t steps() const { return budget_; }

private:
    static int on_progress(void* self);
    Connection& conn_;
    std::uint64_t budget_;
    std::uint64_t used_ = 0;
    bool exceeded_ = false;
};

} // namespace dravel_sqlite_manager
