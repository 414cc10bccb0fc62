#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include <dravel_log/file.hpp>
#include <dravel_log/records.hpp>

#include "support.hpp"

namespace dravel_log {
namespace {

using logger::file::FileSink;
using logger::file::FileSinkConfig;

std::string own_file(int n) { return std::to_string(::getpid()) + "-" + std::to_string(n) + ".log"; }

TEST(FileSink, WritesHeaderThenOneLinePerRecordAtOrBelowItsLevel)
{
    testing::TempDir dir;
    auto before = logger::file::now_millis();
    {
        auto sink = FileSink::create(FileSinkConfig{LevelFilter::Info, "main \"x\"", dir.path()});
        ASSERT_TRUE(sink) << sink.error().display();
        (*sink)->log(Record{Level::Info, "t", "at the level"});
        (*sink)->log(Record{Level::Debug, "t", "above the level"});
        (*sink)->log(Record{Level::Error, "t", "two\nlines"});
        (*sink)->flush();
    }
    auto after = logger::file::now_millis();
    auto text = testing::read_file(dir / own_file(0));
    auto lines = testing::lines_of(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_EQ(lines[0], "{\"name\":\"main \\\"x\\\"\",\"pid\":" + std::to_string(::getpid()) + "}");
    auto first = read_log_record(lines[1]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->level, 3u);
    EXPECT_EQ(first->args, "at the level");
    EXPECT_GE(first->time, before);
    EXPECT_LE(first->time, after);
    EXPECT_NE(lines[2].find("\"level\":1,\"args\":\"two\\nlines\""), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(testing::mode_of(dir / own_file(0)), 0600u);
    EXPECT_EQ(testing::mode_of(dir / "lock"), 0600u);
}

TEST(FileSink, TakesTheFirstFreeCounter)
{
    testing::TempDir dir;
    testing::write_file(dir / own_file(0), "taken");
    auto sink = FileSink::create(FileSinkConfig{LevelFilter::Info, "svc", dir.path()});
    ASSERT_TRUE(sink);
    EXPECT_EQ(testing::read_file(dir / own_file(0)), "taken");
    EXPECT_TRUE(std::filesystem::exists(dir / own_file(1)));
}

TEST(FileSink, FailsWhenAllHundredNamesAreTaken)
{
    testing::TempDir dir;
    for (int n = 0; n < 100; ++n) testing::write_file(dir / own_file(n), "");
    auto sink = FileSink::create(FileSinkConfig{LevelFilter::Info, "svc", dir.path()});
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error().display(), "Failed to find a unique log file name");
}

TEST(FileSink, MissingFolderFailsWithoutCreatingAnything)
{
    testing::TempDir dir;
    auto sink = FileSink::create(FileSinkConfig{LevelFilter::Info, "svc", dir / "nope"});
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error().display(), "Log directory does not exist");
    EXPECT_FALSE(std::filesystem::exists(dir / "nope"));
}

TEST(FileSink, ConcurrentThreadsNeverMixLines)
{
    testing::TempDir dir;
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    {
        auto sink = FileSink::create(FileSinkConfig{LevelFilter::Trace, "svc", dir.path()});
        ASSERT_TRUE(sink);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                std::string payload(300 + t * 100, static_cast<char>('a' + t));
                for (int i = 0; i < kEach; ++i) (*sink)->log(Record{Level::Info, "t", payload});
            });
        }
        for (auto& th : threads) th.join();
    }
    auto lines = testing::lines_of(testing::read_file(dir / own_file(0)));
    ASSERT_EQ(lines.size(), 1u + kThreads * kEach);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto r = read_log_record(lines[i]);
        ASSERT_TRUE(r) << "line " << i;
        ASSERT_EQ(r->args.find_first_not_of(r->args[0]), std::string::npos) << "mixed line " << i;
    }
}

} // namespace
} // namespace dravel_log
