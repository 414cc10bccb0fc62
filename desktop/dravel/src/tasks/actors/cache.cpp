#include "tasks/actors/cache.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <unistd.h>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <dravel_async/asio.hpp>
#include <dravel_execution_scope/execution_scope.hpp>
#include <dravel_log/log.hpp>

#ifndef DRAVEL_VERSION
#define DRAVEL_VERSION "0.0.0"
#endif

namespace dravel::tasks::actors::cache {

namespace fs = std::filesystem;
using dravel_error::Error;
using dravel_error::Result;
using dravel_task::task::Awaitable;
using dravel_task::task::SharedResult;

namespace detail {

constexpr const char* kTarget = "dravel::process::main::runtime::actors::cache";

enum class CacheRequest : std::uint8_t { RunGc = 0, GcDone = 1 };

struct CacheState {
    dravel_async::BlockingPool* pool = nullptr;
    CacheOptions options;
    mutable std::mutex dir_mutex;
    std::optional<fs::path> dir;
    dravel_async::Sender<CacheRequest> sender;
    // Held by a running garbage-collection pass.
    std::atomic<bool> gc_running{false};
    std::atomic<std::uint64_t> temp_counter{0};

    std::optional<fs::path> version_dir() const
    {
        std::lock_guard lock(dir_mutex);
        return dir;
    }
};

Error fs_error(const std::error_code& ec, const fs::path& path)
{
    return Error::from_error_code(ec).context(dravel_error::quoted_path(path));
}

// Creates a folder (and its parents) when its metadata cannot be read.
std::error_code ensure_dir(const fs::path& path)
{
    std::error_code ec;
    if (fs::status(path, ec).type() != fs::file_type::not_found && !ec) return {};
    fs::create_directories(path, ec);
    return ec;
}

void remove_other_versions(std::shared_ptr<CacheState> state, fs::path base)
{
    auto dirs = other_version_cache_dirs(base, state->options.version, state->options.scope);
    if (!dirs) {
        DRAVEL_ERROR(kTarget, "Failed to get other version cache folders: {}", dirs.error().detailed());
        return;
    }
    if (dirs->empty()) return;
    std::string list = "[";
    for (std::size_t i = 0; i < dirs->size(); ++i) {
        if (i) list += ", ";
        list += dravel_error::quoted_path((*dirs)[i]);
    }
    list += "]";
    DRAVEL_INFO(kTarget, "Removing stale cache folders: {}", list);
    for (const auto& dir : *dirs) {
        DRAVEL_INFO(kTarget, "Removing cache folder: {}", dir.string());
        std::error_code ec;
        fs::remove_all(dir, ec);
        if (ec) {
            DRAVEL_ERROR(kTarget, "Failed to remove stale cache folders: {}", fs_error(ec, dir).detailed());
            return;
        }
    }
}

void gc_pass(std::shared_ptr<CacheState> state)
{
    DRAVEL_DEBUG(kTarget, "Starting cache GC");
    auto dir = state->version_dir();
    if (!dir) {
        DRAVEL_WARN(kTarget, "Unable to perform cache GC, no cache directory set");
        state->gc_running = false;
        return;
    }
    auto removed = run_cache_gc(*dir / "tasks", state->options.max_size_mb, state->options.max_entries);
    state->gc_running = false;
    if (!removed) {
        DRAVEL_ERROR(kTarget, "Failed to perform cache GC: {}", removed.error().detailed());
        return;
    }
    if (*removed > 0) {
        auto tx = state->sender;
        if (!tx.send_blocking(CacheRequest::GcDone)) {
            DRAVEL_ERROR(kTarget, "Failed to perform cache GC: channel closed");
        }
    }
}

Result<fs::path> prepare(const CacheState& state, fs::path& tasks)
{
    fs::path base = state.options.cache_dir;
    if (base.empty()) {
        auto dir = cache_dir();
        if (!dir) return dravel_error::fail(dir.error());
        base = *dir;
    }
    const fs::path version_dir = base / (state.options.version + "___" + state.options.scope);
    if (auto ec = ensure_dir(version_dir)) {
        return dravel_error::fail(Error::from_error_code(ec).context("Failed to create version cache directory: " +
                                                                      version_dir.string()));
    }
    DRAVEL_INFO(kTarget, "Initializing cache in {}", version_dir.string());
    tasks = version_dir / "tasks";
    if (auto ec = ensure_dir(tasks)) {
        return dravel_error::fail(Error::from_error_code(ec).context("Failed to create tasks directory: " +
                                                                      tasks.string()));
    }
    return base;
}

Awaitable<void> run_cache_actor(std::shared_ptr<CacheState> state, dravel_async::Receiver<CacheRequest> mailbox)
{
    fs::path tasks;
    auto base = prepare(*state, tasks);
    if (!base) {
        DRAVEL_ERROR(kTarget, "Failed to initialize cache actor: {}", base.error().detailed());
        co_return;
    }
    {
        std::lock_guard lock(state->dir_mutex);
        state->dir = tasks.parent_path();
    }
    auto executor = co_await boost::asio::this_coro::executor;
    // Other versions' folders go a while after start, off the workers.
    dravel_async::spawn_detached(executor, [](std::shared_ptr<CacheState> s, fs::path base) -> Awaitable<void> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, s->options.other_versions_after);
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        s->pool->execute(dravel_async::detail::Job([s, base] { remove_other_versions(s, base); }));
    }(state, *base));

    std::optional<std::chrono::steady_clock::time_point> last_gc;
    dravel_async::Interval timer(state->options.gc_every);
    auto self = state->sender;
    for (;;) {
        auto next = co_await dravel_async::select(mailbox, timer);
        if (next.index() == 1) {
            auto sent = co_await dravel_async::send(self, CacheRequest::RunGc);
            if (!sent) {
                DRAVEL_ERROR(kTarget, "Failed to initialize cache actor: channel closed");
                co_return;
            }
            continue;
        }
        auto request = std::get<0>(std::move(next));
        if (!request) co_return;
        if (*request == CacheRequest::GcDone) {
            last_gc = std::chrono::steady_clock::now();
            continue;
        }
        if (state->gc_running.load()) continue;
        if (last_gc && std::chrono::steady_clock::now() - *last_gc < state->options.gc_every) continue;
        state->gc_running = true;
        state->pool->execute(dravel_async::detail::Job([state] { gc_pass(state); }));
    }
}

} // namespace detail

Result<fs::path> cache_dir()
{
    fs::path base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::path(home) / ".cache";
    } else {
        return dravel_error::fail("Failed to obtain the cache directory for the current user.");
    }
    const fs::path dir = base / "dravel";
    std::error_code ec;
    if (fs::status(dir, ec).type() == fs::file_type::not_found || ec) {
        fs::create_directories(dir, ec);
        if (ec) return dravel_error::fail(Error::from_error_code(ec).context("Failed to create cache directory: " + dir.string()));
        fs::permissions(dir, fs::perms::owner_all, ec);
    }
    return dir;
}

Result<std::vector<fs::path>> other_version_cache_dirs(const fs::path& base, const std::string& version,
                                                       const std::string& scope)
{
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(base, ec);
    if (ec) return dravel_error::fail(detail::fs_error(ec, base));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return dravel_error::fail(detail::fs_error(ec, base));
        const fs::path path = it->path();
        std::error_code type_ec;
        if (!fs::is_directory(path, type_ec)) continue;
        if (!path.has_filename()) {
            return dravel_error::fail("Failed to obtain the filename for the cache directory: " + path.string());
        }
        const std::string name = path.filename().string();
        const auto sep = name.find("___");
        if (sep == std::string::npos) continue;
        const std::string first = name.substr(0, sep);
        const auto rest = name.substr(sep + 3);
        const std::string second = rest.substr(0, rest.find("___"));
        if (first != version && second == scope) out.push_back(path);
    }
    if (ec) return dravel_error::fail(detail::fs_error(ec, base));
    return out;
}

Result<std::size_t> run_cache_gc(const fs::path& tasks_dir, std::uint64_t max_size_mb, std::uint64_t max_entries)
{
    struct Record {
        fs::path path;
        std::uint64_t size;
        fs::file_time_type modified;
    };
    std::vector<Record> records;
    std::error_code ec;
    fs::directory_iterator it(tasks_dir, ec);
    if (ec) return dravel_error::fail(detail::fs_error(ec, tasks_dir));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return dravel_error::fail(detail::fs_error(ec, tasks_dir));
        Record r;
        r.path = it->path();
        r.size = fs::file_size(r.path, ec);
        if (ec) return dravel_error::fail(detail::fs_error(ec, r.path));
        r.modified = fs::last_write_time(r.path, ec);
        if (ec) return dravel_error::fail(detail::fs_error(ec, r.path));
        records.push_back(std::move(r));
    }
    // Newest first; among equal times the first listed goes last.
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.modified < b.modified; });
    std::reverse(records.begin(), records.end());

    const std::uint64_t max_bytes = max_size_mb * 1048576ull;
    std::uint64_t total = 0;
    for (const auto& r : records) total += r.size;
    std::uint64_t count = records.size();
    if (!((count > 0 && total > max_bytes) || count > max_entries)) return 0;

    DRAVEL_INFO(detail::kTarget, "Removing old entries from cache (current size: {} MB, current entries: {})",
                total / 1048576, count);
    std::size_t removed = 0;
    while (total > max_bytes || count > max_entries) {
        const Record& oldest = records.back();
        fs::remove(oldest.path, ec);
        if (ec) return dravel_error::fail(detail::fs_error(ec, oldest.path));
        total -= oldest.size;
        --count;
        ++removed;
        records.pop_back();
    }
    DRAVEL_INFO(detail::kTarget, "Cache GC completed, removed {} entries (total size: {} MB, total entries: {})",
                removed, total / 1048576, count);
    return removed;
}

std::shared_ptr<CacheActorHandle> spawn(boost::asio::any_io_executor executor, dravel_async::BlockingPool& pool,
                                        CacheOptions options)
{
    if (options.version.empty()) options.version = DRAVEL_VERSION;
    if (options.scope.empty()) {
        options.scope = std::string(dravel_execution_scope::name(dravel_execution_scope::current()));
    }
    auto state = std::make_shared<detail::CacheState>();
    state->pool = &pool;
    state->options = std::move(options);
    auto mailbox = dravel_async::mailbox<detail::CacheRequest>(8);
    state->sender = mailbox.first;
    dravel_async::spawn_detached(executor, detail::run_cache_actor(state, std::move(mailbox.second)));
    return std::make_shared<CacheActorHandle>(state);
}

fs::path CacheActorHandle::version_dir() const { return state_->version_dir().value_or(fs::path()); }

Awaitable<SharedResult> CacheActorHandle::get(std::string hash)
{
    auto state = state_;
    auto dir = state->version_dir();
    if (!dir) {
        DRAVEL_WARN(detail::kTarget, "Unable to get cache entry, no cache directory set");
        co_return nullptr;
    }
    const fs::path entry = *dir / "tasks" / hash;
    std::error_code ec;
    if (fs::status(entry, ec).type() == fs::file_type::not_found || ec) co_return nullptr;
    // The job is a named value: g++ 12 destroys a lambda made inside a
    // co_await expression twice.
    auto read = [entry]() -> Result<std::string> {
        std::ifstream in(entry, std::ios::binary);
        if (!in) return dravel_error::fail(Error::from_errno(errno).context(dravel_error::quoted_path(entry)));
        std::ostringstream s;
        s << in.rdbuf();
        if (in.bad()) return dravel_error::fail(Error::from_errno(errno).context(dravel_error::quoted_path(entry)));
        return s.str();
    };
    auto bytes = co_await dravel_async::run_blocking(*state->pool, std::move(read));
    // (No conditional operator over temporaries here: g++ 12 destroys them
    // twice inside coroutines.)
    if (!bytes) {
        DRAVEL_ERROR(detail::kTarget, "Failed to read task cache file: {}", bytes.error().display());
        co_return nullptr;
    }
    if (!*bytes) {
        DRAVEL_ERROR(detail::kTarget, "Failed to read task cache file: {}", bytes->error().display());
        co_return nullptr;
    }
    auto result = dravel_task::task::registry::results().read_text(**bytes);
    if (!result) {
        DRAVEL_ERROR(detail::kTarget, "Failed to deserialize task cache file: {}", result.error().display());
        co_return nullptr;
    }
    co_return *result;
}

Awaitable<void> CacheActorHandle::set(std::string hash, SharedResult result)
{
    auto state = state_;
    auto dir = state->version_dir();
    if (!dir) {
        DRAVEL_WARN(detail::kTarget, "Unable to set cache entry, no cache directory set");
        co_return;
    }
    const fs::path entry = *dir / "tasks" / hash;
    const std::string text = dravel_task::task::tagged_text(*result);
    // Written beside the entry and renamed into place: a reader never sees
    // half a file, and a failed write leaves the old entry whole.
    const fs::path temp = *dir / "tasks" /
                          fmt::format(".{}.{}-{}.tmp", hash, ::getpid(), state->temp_counter.fetch_add(1));
    auto write = [entry, temp, text]() -> Result<void> {
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
            out.flush();
            if (!out) {
                const int err = errno;
                std::error_code ignored;
                fs::remove(temp, ignored);
                return dravel_error::fail(Error::from_errno(err).context(dravel_error::quoted_path(entry)));
            }
        }
        std::error_code ec;
        fs::rename(temp, entry, ec);
        if (ec) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            return dravel_error::fail(detail::fs_error(ec, entry));
        }
        return {};
    };
    auto written = co_await dravel_async::run_blocking(*state->pool, std::move(write));
    if (!written) {
        DRAVEL_ERROR(detail::kTarget, "Failed to write task cache file: {}", written.error().display());
    } else if (!*written) {
        DRAVEL_ERROR(detail::kTarget, "Failed to write task cache file: {}", written->error().detailed());
    }
}

Awaitable<void> CacheActorHandle::remove(std::string hash)
{
    auto dir = state_->version_dir();
    if (!dir) {
        DRAVEL_WARN(detail::kTarget, "Unable to remove cache entry, no cache directory set");
        co_return;
    }
    const fs::path entry = *dir / "tasks" / hash;
    std::error_code ec;
    if (!fs::remove(entry, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) DRAVEL_ERROR(detail::kTarget, "Failed to remove task cache file: {}", detail::fs_error(ec, entry).detailed());
}

} // namespace dravel::tasks::actors::cache
