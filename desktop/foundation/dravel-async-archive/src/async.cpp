#include "dravel_async_archive/async.hpp"

namespace dravel_async_archive {

namespace {
// A task that could not run (a dropped pool) fails like the operation would.
dravel_error::Result<void> flatten(dravel_error::Result<dravel_error::Result<void>> outcome)
{
    if (!outcome) return tl::unexpected(std::move(outcome.error()));
    return std::move(*outcome);
}
} // namespace

// The jobs are named locals: g++ 12 mishandles non-trivial temporaries that
// live across a co_await inside the awaited call's arguments.

dravel_async::Awaitable<dravel_error::Result<void>> zip_directory(dravel_async::BlockingPool& pool, ZipWriter& writer,
                                                                 std::filesystem::path folder, std::string prefix)
{
    auto job = [w = &writer, folder = std::move(folder), prefix = std::move(prefix)] {
        return zip_directory(*w, folder, prefix);
    };
    auto outcome = co_await dravel_async::run_blocking(pool, std::move(job));
    co_return flatten(std::move(outcome));
}

dravel_async::Awaitable<dravel_error::Result<void>> add_file(dravel_async::BlockingPool& pool, ZipWriter& writer,
                                                            std::filesystem::path file, std::string prefix)
{
    auto job = [w = &writer, file = std::move(file), prefix = std::move(prefix)] { return add_file(*w, file, prefix); };
    auto outcome = co_await dravel_async::run_blocking(pool, std::move(job));
    co_return flatten(std::move(outcome));
}

} // namespace dravel_async_archive
