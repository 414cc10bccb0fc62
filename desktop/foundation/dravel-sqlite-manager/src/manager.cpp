#include "dravel_sqlite_manager/manager.hpp"

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace dravel_sqlite_manager::manager {

using dravel_error::Error;
using dravel_error::Unexpected;
using Clock = std::chrono::steady_clock;

class Pool : public std::enable_shared_from_this<Pool> {
public:
    Pool(std::filesystem::path path, PoolOptions options) : path_(std::move(path)), options_(options) {}

    Result<std::unique_ptr<Connection>> take()
    {
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = next_ticket_++;
        waiting_.push_back(ticket);
        const auto deadline = Clock::now() + options_.acquire_timeout;
        while (true) {
            close_expired_locked();
            const bool my_turn = waiting_.front() == ticket;
            if (my_turn && !idle_.empty()) {
                Idle entry = std::move(idle_.back());
                idle_.pop_back();
                leave_queue_locked(ticket);
                lock.unlock();
                if (entry.conn->healthy()) return std::move(entry.conn);
                // A broken connection is dropped and replaced by a fresh one.
                entry.conn.reset();
                return open_reserved();
            }
            if (my_turn && open_ < options_.max_connections) {
                ++open_;
                leave_queue_locked(ticket);
                lock.unlock();
                return open_reserved();
            }
            if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
                leave_queue_locked(ticket);
                return Unexpected(Error("pool timed out while waiting for an open connection"));
            }
        }
    }

    void give_back(std::unique_ptr<Connection> conn)
    {
        if (conn && sqlite3_get_autocommit(conn->handle()) == 0) {
            // Never hand out a connection with a transaction still open.
            (void)conn->execute_batch("ROLLBACK");
        }
        std::lock_guard lock(mutex_);
        if (conn && sqlite3_get_autocommit(conn->handle()) != 0 &&
            Clock::now() - conn->created() < options_.max_lifetime) {
            idle_.push_back({std::move(conn), Clock::now()});
        } else {
            conn.reset();
            --open_;
        }
        cv_.notify_all();
    }

    const std::filesystem::path& path() const { return path_; }
    const PoolOptions& options() const { return options_; }
    std::size_t open_count()
    {
        std::lock_guard lock(mutex_);
        return open_;
    }

private:
    struct Idle {
        std::unique_ptr<Connection> conn;
        Clock::time_point since;
    };

    // Called with a slot already counted in `open_`.
    Result<std::unique_ptr<Connection>> open_reserved()
    {
        auto conn = Connection::open(path_.string(), options_.busy_timeout);
        if (!conn) {
            std::lock_guard lock(mutex_);
            --open_;
            cv_.notify_all();
        }
        return conn;
    }

    void leave_queue_locked(std::uint64_t ticket)
    {
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            if (*it == ticket) {
                waiting_.erase(it);
                break;
            }
        }
        cv_.notify_all();
    }

    void close_expired_locked()
    {
        const auto now = Clock::now();
        for (auto it = idle_.begin(); it != idle_.end();) {
            if (now - it->since >= options_.idle_timeout || now - it->conn->created() >= options_.max_lifetime) {
                it = idle_.erase(it);
                --open_;
            } else {
                ++it;
            }
        }
    }

    std::filesystem::path path_;
    PoolOptions options_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Idle> idle_;
    std::deque<std::uint64_t> waiting_;
    std::uint64_t next_ticket_ = 0;
    std::size_t open_ = 0;
};

Transaction::Transaction(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn))
{
}

Transaction::Transaction(Transaction&& other) noexcept = default;

Transaction& Transaction::operator=(Transaction&& other) noexcept
{
    if (this != &other) {
        finish(false, nullptr);
        pool_ = std::move(other.pool_);
        conn_ = std::move(other.conn_);
    }
    return *this;
}

Transaction::~Transaction() { finish(false, nullptr); }

void Transaction::finish(bool commit_it, Result<void>* out)
{
    if (!conn_) {
        if (out) *out = Unexpected(Error("transaction already finished"));
        return;
    }
    Result<void> r = conn_->execute_batch(commit_it ? "COMMIT" : "ROLLBACK");
    if (out) *out = r;
    pool_->give_back(std::move(conn_));
    pool_.reset();
}

Result<void> Transaction::commit()
{
    Result<void> r;
    finish(true, &r);
    return r;
}

Result<void> Transaction::rollback()
{
    Result<void> r;
    finish(false, &r);
    return r;
}

Result<SqliteManager> SqliteManager::open(const std::filesystem::path& path, const std::vector<std::string>& migrations,
                                          PoolOptions options)
{
    auto pool = std::make_shared<Pool>(path, options);
    SqliteManager manager(pool);
    {
        // Open one connection at once so that a file that cannot be opened or
        // created fails here, before any migration work.
        auto first = pool->take();
        if (!first) return Unexpected(first.error());
        pool->give_back(std::move(*first));
    }
    auto tx = manager.acquire();
    if (!tx) return Unexpected(tx.error());
    if (auto r = migrations::run(std::move(*tx), migrations); !r) return Unexpected(r.error());
    return manager;
}

Result<Transaction> SqliteManager::acquire() const
{
    auto conn = pool_->take();
    if (!conn) return Unexpected(conn.error());
    if (auto r = (*conn)->execute_batch("BEGIN"); !r) {
        pool_->give_back(std::move(*conn));
        return Unexpected(r.error());
    }
    return Transaction(pool_, std::move(*conn));
}

const std::filesystem::path& SqliteManager::path() const { return pool_->path(); }
std::size_t SqliteManager::open_connections() const { return pool_->open_count(); }

} // namespace dravel_sqlite_manager::manager

namespace dravel_sqlite_manager::migrations {

using dravel_error::Error;
using dravel_error::Unexpected;

const char* const kCreateMigrationsTable = "CREATE TABLE _dravel_migrations (\n"
                                           "            id INTEGER PRIMARY KEY,\n"
                                           "            sql TEXT NOT NULL\n"
                                           "        )";

dravel_error::Result<void> verify(const std::vector<Recorded>& rows, const std::vector<std::string>& list)
{
    for (std::size_t p = 0; p < rows.size(); ++p) {
        const auto& row = rows[p];
        if (row.id < 0) return Unexpected(Error("out of range integral type conversion attempted"));
        if (static_cast<std::uint64_t>(row.id) != p) return Unexpected(Error("Inconsistent sequence"));
        if (p >= list.size()) {
            return Unexpected(Error("Inconsistent sequence, migration " + std::to_string(p) + " not found"));
        }
        if (row.sql != list[p]) {
            return Unexpected(Error("Inconsistent migration: " + list[p] + " != " + row.sql));
        }
    }
    return {};
}

dravel_error::Result<void> run(manager::Transaction tx, const std::vector<std::string>& list)
{
    auto& conn = tx.connection();
    bool has_table = false;
    auto found = conn.query(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name = '_dravel_migrations'", {},
        [&](const Row&) { has_table = true; });
    if (!found) return found;
    if (!has_table) {
        if (auto r = conn.execute_batch(kCreateMigrationsTable); !r) return r;
    }
    std::vector<Recorded> rows;
    auto read = conn.query("SELECT id, sql FROM _dravel_migrations ORDER BY id", {},
                           [&](const Row& row) { rows.push_back({row.int64(0), row.text(1)}); });
    if (!read) return read;
    if (auto v = verify(rows, list); !v) return v;
    const std::int64_t last_applied = rows.empty() ? -1 : rows.back().id;
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (static_cast<std::int64_t>(k) <= last_applied) continue;
        if (auto r = conn.execute_batch(list[k]); !r) return r;
        if (auto r = conn.execute("INSERT INTO _dravel_migrations (id, sql) VALUES (?1, ?2)",
                                  {static_cast<std::int64_t>(k), list[k]});
            !r) {
            return r;
        }
    }
    return tx.commit();
}

} // namespace dravel_sqlite_manager::migrations
