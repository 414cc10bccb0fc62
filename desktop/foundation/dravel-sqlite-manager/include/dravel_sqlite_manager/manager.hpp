#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_sqlite_manager/sqlite.hpp>

namespace dravel_sqlite_manager::manager {

using dravel_error::Result;

struct PoolOptions {
    std::size_t max_connections = 10;
    std::chrono::milliseconds acquire_timeout{30'000};
    std::chrono::milliseconds busy_timeout{5'000};
    std::chrono::milliseconds idle_timeout{10 * 60'000};
    std::chrono::milliseconds max_lifetime{30 * 60'000};
};

class Pool;

// A transaction on a pooled connection. Dropping it without `commit` rolls
// it back; either way the connection goes back to the pool.
class Transaction {
public:
    Transaction(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn);
    Transaction(Transaction&&) noexcept;
    Transaction& operator=(Transaction&&) noexcept;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    Connection& connection() { return *conn_; }
    Connection* operator->() { return conn_.get(); }
    Result<void> commit();
    Result<void> rollback();

private:
    void finish(bool commit_it, Result<void>* out);
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Connection> conn_;
};

// The handle on one database file: its connection pool. Copies share the pool.
class SqliteManager {
public:
    static Result<SqliteManager> open(const std::filesystem::path& path, const std::vector<std::string>& migrations,
                                      PoolOptions options = {});
    // Takes a connection (waiting in FIFO order) and begins a deferred transaction.
    Result<Transaction> acquire() const;

    const std::filesystem::path& path() const;
    std::size_t open_connections() const;

private:
    explicit SqliteManager(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
    std::shared_ptr<Pool> pool_;
};

} // namespace dravel_sqlite_manager::manager

namespace dravel_sqlite_manager::migrations {

extern const char* const kCreateMigrationsTable;

struct Recorded {
    std::int64_t id;
    std::string sql;
};

// Checks the recorded rows against the list; the texts are the ones users see.
dravel_error::Result<void> verify(const std::vector<Recorded>& rows, const std::vector<std::string>& list);
// Runs the entries the file has not seen inside `tx`, and commits.
dravel_error::Result<void> run(manager::Transaction tx, const std::vector<std::string>& list);

} // namespace dravel_sqlite_manager::migrations
