#pragma once

// The archive operations for coroutines on the async runtime: file access and
// archive writes run on the blocking pool, so the calling task never holds a
// worker thread while it waits. The writer is used by the call alone until
// the returned task completes.
//
//   auto r = co_await dravel_async_archive::zip_directory(rt.blocking_pool(), writer, log_dir, "logs");

#include <filesystem>
#include <string>

#include <dravel_async/asio.hpp>
#include <dravel_async/blocking_pool.hpp>
#include <dravel_error/error.hpp>

#include "dravel_async_archive/archive.hpp"

namespace dravel_async_archive {

dravel_async::Awaitable<dravel_error::Result<void>> zip_directory(dravel_async::BlockingPool& pool, ZipWriter& writer,
                                                                 std::filesystem::path folder, std::string prefix);

dravel_async::Awaitable<dravel_error::Result<void>> add_file(dravel_async::BlockingPool& pool, ZipWriter& writer,
                                                            std::filesystem::path file, std::string prefix);

} // namespace dravel_async_archive
