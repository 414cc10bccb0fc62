#include "dravel_sqlite_manager/sqlite.hpp"

#include <sqlite3.h>

#include <dravel_error/utf8.hpp>

namespace dravel_sqlite_manager {

using dravel_error::Error;
using dravel_error::Unexpected;

namespace {
Error error_of(sqlite3* db, int rc)
{
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return Error(msg ? msg : sqlite3_errstr(rc));
}
// How many virtual-machine steps pass between two calls of a work limit's check.
constexpr int kStepsPerCheck = 1000;
} // namespace

Error decode_error(std::string_view column, std::string_view what)
{
    return Error("Failed to decode column " + std::string(column) + ": " + std::string(what));
}

int Row::columns() const { return sqlite3_column_count(stmt_); }
ColumnType Row::type(int c) const
{
    switch (sqlite3_column_type(stmt_, c)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Float;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
    }
}
bool Row::is_null(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
std::int64_t Row::int64(int c) const { return sqlite3_column_int64(stmt_, c); }
double Row::real(int c) const { return sqlite3_column_double(stmt_, c); }
std::string Row::text(int c) const
{
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
    int n = sqlite3_column_bytes(stmt_, c);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}
Result<std::string> Row::utf8_text(int c, std::string_view label) const
{
    // SQLite hands over the stored bytes of a UTF-8 file as they are,
    // whatever they hold.
    std::string out = text(c);
    if (!dravel_error::valid_utf8(out)) {
        return Unexpected(decode_error(label.empty() ? column_name(c) : std::string(label), "invalid UTF-8 text"));
    }
    return out;
}
std::optional<std::string> Row::optional_text(int c) const
{
    if (is_null(c)) return std::nullopt;
    return text(c);
}
std::optional<double> Row::optional_real(int c) const
{
    if (is_null(c)) return std::nullopt;
    return real(c);
}
std::optional<std::int64_t> Row::optional_int64(int c) const
{
    if (is_null(c)) return std::nullopt;
    return int64(c);
}
std::string Row::column_name(int c) const
{
    const char* n = sqlite3_column_name(stmt_, c);
    return n ? n : "";
}

Statement::Statement(Statement&& other) noexcept : conn_(other.conn_), stmt_(other.stmt_)
{
    other.stmt_ = nullptr;
}

Statement::~Statement()
{
    if (stmt_) conn_->release(stmt_);
}

Result<void> Statement::bind(int index, const SqlValue& value)
{
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
        rc = sqlite3_bind_null(stmt_, index);
    } else if (auto* i = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(stmt_, index, *i);
    } else if (auto* d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(stmt_, index, *d);
    } else {
        const auto& s = std::get<std::string>(value);
        rc = sqlite3_bind_text64(stmt_, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return Unexpected(error_of(sqlite3_db_handle(stmt_), rc));
    return {};
}

Result<void> Statement::bind_all(const std::vector<SqlValue>& values)
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (auto r = bind(static_cast<int>(i + 1), values[i]); !r) return r;
    }
    return {};
}

Result<bool> Statement::step()
{
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return Unexpected(error_of(sqlite3_db_handle(stmt_), rc));
}

Result<void> Statement::run(const std::vector<SqlValue>& values)
{
    Result<void> r = bind_all(values);
    while (r) {
        auto more = step();
        if (!more) r = Unexpected(more.error());
        else if (!*more) break;
    }
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return r;
}

Connection::Connection(sqlite3* db) : db_(db), created_(std::chrono::steady_clock::now()) {}

Connection::~Connection()
{
    for (auto& [sql, stmt] : lru_) sqlite3_finalize(stmt);
    for (auto& [stmt, sql] : checked_out_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path, std::chrono::milliseconds busy_timeout)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        Error e = error_of(db, rc);
        sqlite3_close_v2(db);
        return Unexpected(std::move(e));
    }
    std::unique_ptr<Connection> conn(new Connection(db));
    sqlite3_busy_timeout(db, static_cast<int>(busy_timeout.count()));
    // A project file may come from anywhere: its schema must not be able to
    // run code or corrupt the file through us.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    if (auto r = conn->execute_batch("PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL;"); !r) {
        return Unexpected(r.error());
    }
    return conn;
}

Result<void> Connection::execute_batch(std::string_view sql)
{
    std::string text(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        Error e(err ? err : sqlite3_errstr(rc));
        sqlite3_free(err);
        return Unexpected(std::move(e));
    }
    return {};
}

Result<void> Connection::execute(std::string_view sql, const std::vector<SqlValue>& params)
{
    auto stmt = prepare(sql);
    if (!stmt) return Unexpected(stmt.error());
    if (auto b = stmt->bind_all(params); !b) return b;
    while (true) {
        auto more = stmt->step();
        if (!more) return Unexpected(more.error());
        if (!*more) return {};
    }
}

Result<Statement> Connection::prepare(std::string_view sql)
{
    std::string key(sql);
    if (auto it = cache_.find(key); it != cache_.end()) {
        sqlite3_stmt* stmt = it->second->second;
        lru_.erase(it->second);
        cache_.erase(it);
        checked_out_.emplace(stmt, std::move(key));
        return Statement(this, stmt);
    }
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                nullptr);
    if (rc != SQLITE_OK) return Unexpected(error_of(db_, rc));
    if (!stmt) return Unexpected(Error("empty statement"));
    checked_out_.emplace(stmt, std::move(key));
    return Statement(this, stmt);
}

void Connection::release(sqlite3_stmt* stmt)
{
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    auto it = checked_out_.find(stmt);
    if (it == checked_out_.end()) {
        sqlite3_finalize(stmt);
        return;
    }
    std::string key = std::move(it->second);
    checked_out_.erase(it);
    if (cache_.count(key)) {
        // The same text was prepared twice at once; keep only one copy.
        sqlite3_finalize(stmt);
        return;
    }
    lru_.emplace_front(key, stmt);
    cache_.emplace(std::move(key), lru_.begin());
    while (lru_.size() > kStatementCacheSize) {
        auto& [old_sql, old_stmt] = lru_.back();
        cache_.erase(old_sql);
        sqlite3_finalize(old_stmt);
        lru_.pop_back();
    }
}

bool Connection::healthy()
{
    return sqlite3_get_autocommit(db_) != 0 && execute("SELECT 1").has_value();
}

Error Connection::last_error() const { return Error(sqlite3_errmsg(db_)); }

WorkLimit::WorkLimit(Connection& conn, std::uint64_t steps) : conn_(conn), budget_(steps)
{
    sqlite3_progress_handler(conn_.handle(), kStepsPerCheck, &WorkLimit::on_progress, this);
}

WorkLimit::~WorkLimit() { sqlite3_progress_handler(conn_.handle(), 0, nullptr, nullptr); }

int WorkLimit::on_progress(void* self)
{
    auto* limit = static_cast<WorkLimit*>(self);
    limit->used_ += kStepsPerCheck;
    if (limit->used_ > limit->budget_) limit->exceeded_ = true;
    return limit->exceeded_ ? 1 : 0;
}

} // namespace dravel_sqlite_manager
