#pragma once

// The task result cache: one file per request hash under
// $XDG_CACHE_HOME/dravel/<version>___<scope>/tasks, kept for the life of a
// program version. The actor prepares the folders, deletes other versions'
// folders of the same scope ten seconds later, and bounds the cache (1024 MB,
// 10,000 entries, the entries written longest ago go first) with a pass at
// start and then every 60 s. Entries are read, written and removed through
// the handle, in the caller's task; failures are logged, never returned.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <dravel_async/blocking_pool.hpp>
#include <dravel_task/manager.hpp>

namespace dravel::tasks::actors::cache {

struct CacheOptions {
    // The application's cache folder; empty: $XDG_CACHE_HOME/dravel
    // (~/.cache/dravel without it).
    std::filesystem::path cache_dir;
    // Empty: this program's version and the process's execution scope.
    std::string version;
    std::string scope;
    std::uint64_t max_size_mb = 1024;
    std::uint64_t max_entries = 10000;
    std::chrono::milliseconds gc_every{60'000};
    std::chrono::milliseconds other_versions_after{10'000};
};

namespace detail {
struct CacheState;
}

class CacheActorHandle final : public dravel_task::task::TaskCache {
public:
    explicit CacheActorHandle(std::shared_ptr<detail::CacheState> state) : state_(std::move(state)) {}

    dravel_task::task::Awaitable<dravel_task::task::SharedResult> get(std::string hash) override;
    dravel_task::task::Awaitable<void> set(std::string hash, dravel_task::task::SharedResult result) override;
    dravel_task::task::Awaitable<void> remove(std::string hash) override;

    // The version folder once the actor has prepared it; empty before.
    std::filesystem::path version_dir() const;

private:
    std::shared_ptr<detail::CacheState> state_;
};

// Starts the actor on `executor`; file work goes to `pool`.
std::shared_ptr<CacheActorHandle> spawn(boost::asio::any_io_executor executor, dravel_async::BlockingPool& pool,
                                        CacheOptions options = {});

// $XDG_CACHE_HOME/dravel, created when missing.
dravel_error::Result<std::filesystem::path> cache_dir();

// Version folders of other versions in this scope: names "<v>___<scope>..."
// whose first part is not `version`.
dravel_error::Result<std::vector<std::filesystem::path>> other_version_cache_dirs(const std::filesystem::path& base,
                                                                                  const std::string& version,
                                                                                  const std::string& scope);

// One garbage-collection pass over a tasks folder: while the entries hold
// more than max_size_mb MB or number more than max_entries, the one written
// longest ago goes. Returns how many went (0 also when nothing was due).
dravel_error::Result<std::size_t> run_cache_gc(const std::filesystem::path& tasks_dir, std::uint64_t max_size_mb,
                                               std::uint64_t max_entries);

} // namespace dravel::tasks::actors::cache
