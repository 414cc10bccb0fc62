#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include <dravel_async/runtime.hpp>

#include "dravel_async_archive/async.hpp"

namespace fs = std::filesystem;
using namespace dravel_async_archive;

namespace {

dravel_async::Awaitable<dravel_error::Result<void>> pack(dravel_async::BlockingPool& pool, ZipWriter& writer, fs::path dir)
{
    auto logs = co_await zip_directory(pool, writer, dir / "logs", "logs");
    if (!logs) co_return logs;
    auto crash = co_await add_file(pool, writer, dir / "crash.dmp", "crash_reports");
    if (!crash) co_return crash;
    co_return co_await zip_directory(pool, writer, dir / "missing", "logs");
}

TEST(ArchiveAsync, OperationsRunOnTheBlockingPool)
{
    const fs::path dir = fs::temp_directory_path() / ("dravel-archive-async-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "logs" / "sub");
    std::ofstream(dir / "logs" / "sub" / "b.log") << "b";
    std::ofstream(dir / "crash.dmp") << "dump";

    auto rt = dravel_async::Runtime::start({.thread_name = "archive-test", .worker_threads = 1});
    ASSERT_TRUE(rt);
    auto writer = ZipWriter::create(dir / "feedback.zip");
    ASSERT_TRUE(writer);
    auto& pool = (*rt)->blocking_pool();

    auto outcome = (*rt)->block_on(pack(pool, *writer, dir));
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().display(), "Path is not a directory: " + (dir / "missing").string());
    EXPECT_EQ(writer->entry_count(), 2u);
    ASSERT_TRUE(writer->close());
    fs::remove_all(dir);
}

} // namespace
