#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <dravel_log/directory_lock.hpp>
#include <dravel_log/logger.hpp>
#include <dravel_log/reader.hpp>

#include "support.hpp"

namespace dravel_log {
namespace {

std::set<std::string> entries(const std::filesystem::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename());
    return names;
}

TEST(DirectoryLock, SharedHoldersBlockTheExclusiveProbe)
{
    testing::TempDir dir;
    {
        auto a = DirectoryLock::open_shared(dir.path());
        auto b = DirectoryLock::open_shared(dir.path());
        ASSERT_TRUE(a && b);
        auto probe = DirectoryLock::open(dir.path());
        ASSERT_FALSE(probe);
        EXPECT_NE(probe.error().chain_text().find("os error 11"), std::string::npos) << probe.error().chain_text();
    }
    auto probe = DirectoryLock::open(dir.path());
    ASSERT_TRUE(probe);
    EXPECT_FALSE(DirectoryLock::open(dir.path()));
    EXPECT_EQ(testing::mode_of(dir / "lock"), 0600u);
}

TEST(DirectoryLock, SharedWaitsForTheExclusiveHolder)
{
    testing::TempDir dir;
    auto exclusive = std::make_unique<DirectoryLock>(std::move(*DirectoryLock::open(dir.path())));
    std::atomic<bool> joined{false};
    std::thread writer([&] {
        auto shared = DirectoryLock::open_shared(dir.path());
        joined = shared.has_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(joined.load());
    exclusive.reset();
    writer.join();
    EXPECT_TRUE(joined.load());
}

TEST(DirectoryLock, DiesWithItsHolderProcess)
{
    testing::TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        auto held = DirectoryLock::open_shared(dir.path());
        char c = held ? 'y' : 'n';
        (void)::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_FALSE(DirectoryLock::open(dir.path()));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(DirectoryLock::open(dir.path()));
    ::close(ready[0]);
    ::close(ready[1]);
}

class Gc : public ::testing::Test {
protected:
    void make_sessions(std::initializer_list<const char*> names)
    {
        for (const char* n : names) {
            std::filesystem::create_directory(logs_ / n);
            testing::write_file(logs_ / n / "1-0.log", "{\"name\":\"main\",\"pid\":1}\n");
        }
    }
    testing::TempDir logs_;
};

TEST_F(Gc, KeepsTheNewestSessions)
{
    make_sessions({"100", "700", "300", "200", "600", "500", "400"});
    ASSERT_TRUE(logger::gc::run(logs_.path(), 5));
    EXPECT_EQ(entries(logs_.path()), (std::set<std::string>{"300", "400", "500", "600", "700"}));
}

TEST_F(Gc, SkipsALiveSessionWithoutRemovingANewerOne)
{
    make_sessions({"100", "200", "300", "400", "500", "600", "700"});
    auto writer = DirectoryLock::open_shared(logs_ / "100");
    ASSERT_TRUE(writer);
    ASSERT_TRUE(logger::gc::run(logs_.path(), 5));
    EXPECT_EQ(entries(logs_.path()), (std::set<std::string>{"100", "300", "400", "500", "600", "700"}));
}

TEST_F(Gc, LeavesNamesThatAreNotSessionsAndFilesThatCannotBeLocked)
{
    make_sessions({"00012", "+12", "20", "30"});
    std::filesystem::create_directory(logs_ / "notes");
    testing::write_file(logs_ / "5", "a file among the old ones");
    // 5 (file), 00012, +12 are the oldest three beyond the newest two.
    ASSERT_TRUE(logger::gc::run(logs_.path(), 2));
    EXPECT_EQ(entries(logs_.path()), (std::set<std::string>{"5", "20", "30", "notes"}));
}

TEST_F(Gc, FewSessionsAreLeftAlone)
{
    make_sessions({"1", "2"});
    ASSERT_TRUE(logger::gc::run(logs_.path(), 5));
    EXPECT_EQ(entries(logs_.path()), (std::set<std::string>{"1", "2"}));
    EXPECT_FALSE(std::filesystem::exists(logs_ / "1" / "lock"));
}

TEST_F(Gc, MissingFolderIsNotAnError)
{
    EXPECT_TRUE(logger::gc::run(logs_ / "absent", 5));
}

TEST_F(Gc, NeverFollowsSymbolicLinks)
{
    testing::TempDir outside;
    testing::write_file(outside / "precious", "keep me");
    std::filesystem::create_directory(outside / "sub");
    testing::write_file(outside / "sub" / "precious", "keep me too");

    make_sessions({"1", "2", "3"});
    // An old "session" that is a link to a folder outside the log folder.
    std::filesystem::create_directory_symlink(outside.path(), logs_ / "0");
    // A link inside an old session folder pointing outside.
    std::filesystem::create_directory_symlink(outside / "sub", logs_ / "1" / "link");

    ASSERT_TRUE(logger::gc::run(logs_.path(), 1));
    EXPECT_EQ(entries(logs_.path()), (std::set<std::string>{"0", "3"}));
    EXPECT_TRUE(std::filesystem::is_symlink(logs_ / "0"));
    EXPECT_EQ(entries(outside.path()), (std::set<std::string>{"precious", "sub"}));
    EXPECT_EQ(testing::read_file(outside / "sub" / "precious"), "keep me too");
}

} // namespace
} // namespace dravel_log

namespace dravel_log {
namespace {

// The messages go through the installed logger; a forked child installs one
// and sends its standard output to standard error, where the check looks.
TEST(GcMessages, NameTheSkippedEntriesAndTheLiveSession)
{
    testing::TempDir logs;
    for (const char* n : {"1", "2", "3"}) std::filesystem::create_directory(logs / n);
    std::filesystem::create_directory(logs / "no\"tes");
    EXPECT_EXIT(
        {
            ::dup2(2, 1);
            ::unsetenv(kSessionEnv);
            LoggerConfig c;
            c.name = "main";
            c.breadcrumbs = false;
            if (!init_slave(c)) std::exit(1);
            auto live = DirectoryLock::open_shared(logs / "1");
            if (!logger::gc::run(logs.path(), 1)) std::exit(2);
            std::exit(std::filesystem::exists(logs / "2") ? 3 : 0);
        },
        ::testing::ExitedWithCode(0),
        "\\[WARN \\] \\[main:[0-9]+\\] Skipping invalid session directory GC: \"no\\\\\"tes\"\n"
        ".*\\[ERROR\\] \\[main:[0-9]+\\] Failed to acquire lock for log session directory GC: "
        "Failed to lock log session directory: .*os error 11");
}

TEST(ListMessages, NameTheSkippedEntryAndWhy)
{
    struct Case {
        std::string name;
        std::string message;
    };
    const Case cases[] = {
        {"abc", "Failed to parse timestamp from session id: abc, invalid digit\n"},
        {"+", "Failed to parse timestamp from session id: \\+, invalid digit\n"},
        {"99999999999999999999", "Failed to parse timestamp from session id: 99999999999999999999, too large\n"},
        {"-99999999999999999999", "Failed to parse timestamp from session id: -99999999999999999999, too small\n"},
        // A valid number too far from 1970 for the calendar: name only.
        {"9223372036854775807", "Failed to parse timestamp from session id: 9223372036854775807\n"},
    };
    for (const auto& c : cases) {
        testing::TempDir logs;
        std::filesystem::create_directory(logs / c.name);
        EXPECT_EXIT(
            {
                ::dup2(2, 1);
                ::unsetenv(kSessionEnv);
                LoggerConfig config;
                config.name = "log";
                config.breadcrumbs = false;
                if (!init_slave(config)) std::exit(1);
                auto sessions = reader::session::list_sessions(logs.path());
                std::exit(sessions && sessions->empty() ? 0 : 2);
            },
            ::testing::ExitedWithCode(0), "\\[WARN \\] \\[log:[0-9]+\\] " + c.message);
    }
}

} // namespace
} // namespace dravel_log
