#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "dravel_named_lock/named_lock.hpp"

extern char** environ;

namespace fs = std::filesystem;
using dravel_named_lock::ErrorKind;
using dravel_named_lock::NamedLock;

namespace {

class NamedLockTest : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/dravel-named-lock-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("XDG_DATA_HOME");
        fs::remove_all(home_);
    }

    // Runs the holder in `try` mode and returns its exit code.
    static int try_in_other_process(const std::string& name)
    {
        const char* argv[] = {DRAVEL_NAMED_LOCK_HOLDER, name.c_str(), "try", nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path home_;
};

// A holder process that keeps the lock until its stdin closes or it is killed.
struct Holder {
    pid_t pid = -1;
    int to_child = -1;
    std::string first_line;

    explicit Holder(const std::string& name)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        const char* argv[] = {DRAVEL_NAMED_LOCK_HOLDER, name.c_str(), "hold", nullptr};
        posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        to_child = in[1];
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') first_line += c;
        close(out[0]);
    }
    void kill_hard()
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Holder()
    {
        if (to_child >= 0) close(to_child);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

} // namespace

TEST_F(NamedLockTest, InvalidNamesCreateNothing)
{
    struct Case {
        std::string name;
        ErrorKind kind;
    };
    const Case cases[] = {
        {"", ErrorKind::EmptyName},
        {"a/b", ErrorKind::InvalidCharacter},
        {"a\\b", ErrorKind::InvalidCharacter},
        {std::string("a\0b", 3), ErrorKind::InvalidCharacter},
    };
    for (const auto& c : cases) {
        auto lock = NamedLock::create(c.name, false);
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error().kind(), c.kind);
    }
    EXPECT_FALSE(fs::exists(home_ / "data" / "dravel" / "locks" / "a.lock"));
}

TEST_F(NamedLockTest, ErrorTexts)
{
    EXPECT_EQ(dravel_named_lock::Error(ErrorKind::WouldBlock).display(), "Named lock would block");
    EXPECT_EQ(dravel_named_lock::Error(ErrorKind::EmptyName).debug(), "EmptyName");
    const dravel_named_lock::Error create(ErrorKind::CreateFailed, EACCES);
    EXPECT_EQ(create.display().rfind("Failed to create named lock: ", 0), 0u);
    EXPECT_EQ(create.debug().rfind("CreateFailed(", 0), 0u);
}

TEST_F(NamedLockTest, OneObjectPerNameAndExclusiveInProcess)
{
    auto a = NamedLock::create("single", false);
    auto b = NamedLock::create("single", true);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(*a == *b);
    EXPECT_FALSE(b->multithreaded()); // the first creation's variant stays

    {
        auto guard = a->try_lock();
        ASSERT_TRUE(guard);
        // Same thread, other handle, other thread: all busy while the guard lives.
        auto again = b->try_lock();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().kind(), ErrorKind::WouldBlock);
        bool other_thread_blocked = false;
        std::thread([&] { other_thread_blocked = !a->try_lock(); }).join();
        EXPECT_TRUE(other_thread_blocked);
    }
    EXPECT_TRUE(a->try_lock());
}

TEST_F(NamedLockTest, FilesArePrivateToTheUser)
{
    auto lock = NamedLock::create("private", false);
    ASSERT_TRUE(lock);
    struct stat st {};
    ASSERT_EQ(stat(lock->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(lock->path().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(lock->path().parent_path(), home_ / "data" / "dravel" / "locks");
}

TEST_F(NamedLockTest, LockFolderIsTightenedAndRefusedWhenAnotherUserOwnsIt)
{
    const auto dir = home_ / "data" / "dravel" / "locks";
    fs::create_directories(dir);
    chmod(dir.c_str(), 0777);
    ASSERT_TRUE(NamedLock::create("loose", false));
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    auto refused = NamedLock::create("foreign", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::CreateFailed);
    EXPECT_FALSE(fs::exists(dir / "foreign.lock"));
}

TEST_F(NamedLockTest, HeldHereIsBusyForAnotherProcess)
{
    auto lock = NamedLock::create("cross", false);
    ASSERT_TRUE(lock);
    {
        auto guard = lock->try_lock();
        ASSERT_TRUE(guard);
        EXPECT_EQ(try_in_other_process("cross"), 3);
    }
    EXPECT_EQ(try_in_other_process("cross"), 0);
}

TEST_F(NamedLockTest, HolderDeathReleasesTheLock)
{
    Holder holder("abandoned");
    ASSERT_EQ(holder.first_line, "locked");
    auto lock = NamedLock::create("abandoned", false);
    ASSERT_TRUE(lock);
    auto busy = lock->try_lock();
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind(), ErrorKind::WouldBlock);

    holder.kill_hard();
    EXPECT_TRUE(lock->try_lock());
}

TEST_F(NamedLockTest, MultithreadedGuardMovesBetweenThreads)
{
    auto lock = NamedLock::create("mt", true);
    ASSERT_TRUE(lock);
    auto guard = lock->try_lock();
    ASSERT_TRUE(guard);
    std::thread([g = std::move(*guard)]() mutable { auto released = std::move(g); }).join();
    EXPECT_EQ(try_in_other_process("mt"), 0);
    EXPECT_TRUE(lock->try_lock());
}

TEST_F(NamedLockTest, RecreatedAfterLastReferenceOpensTheSameLock)
{
    fs::path first_path;
    {
        auto lock = NamedLock::create("again", true);
        ASSERT_TRUE(lock);
        first_path = lock->path();
    }
    auto lock = NamedLock::create("again", false);
    ASSERT_TRUE(lock);
    EXPECT_FALSE(lock->multithreaded()); // a new object, made with the new flag
    EXPECT_EQ(lock->path(), first_path);
    auto guard = lock->try_lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(try_in_other_process("again"), 3);
}
