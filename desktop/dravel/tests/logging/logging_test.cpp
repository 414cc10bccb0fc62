#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <dravel_error/fatal.hpp>
#include <dravel_log/log.hpp>

#include "logging.hpp"
#include "process_runner.hpp"

namespace {

class LoggingTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static dravel_test::TempHome home;
        unsetenv("DRAVEL_LOG_SESSION_ID");
        unsetenv("DRAVEL_EXECUTION_SCOPE");
        dravel::logging::init(home.path() / "logs", "logging-test", false, true);
    }
};

} // namespace

TEST_F(LoggingTest, ConfigForTheRole)
{
    const auto cfg = dravel::logging::config("/tmp/logs", "player", true);
    EXPECT_EQ(cfg.level, dravel_log::LevelFilter::Info);
    EXPECT_EQ(cfg.name, "player");
    EXPECT_EQ(cfg.log_dir, std::filesystem::path("/tmp/logs"));
    EXPECT_EQ(cfg.keep_sessions, 5u);
    EXPECT_TRUE(cfg.breadcrumbs);
    ASSERT_EQ(cfg.filters.size(), 8u);
    EXPECT_EQ(cfg.filters.front().target, "wgpu_core");
    EXPECT_EQ(cfg.filters.back().target, "ort");
    for (const auto& f : cfg.filters) EXPECT_EQ(f.level, dravel_log::LevelFilter::Debug);
}

// Off the main thread a fatal error ends only its thread, and the hook logs
// one Error record naming the thread.
TEST_F(LoggingTest, FatalOnAnotherThreadEndsOnlyThatThread)
{
    struct Case {
        const char* name;  // nullptr: an unnamed thread
        const char* expected;
    };
    for (const Case c : {Case{"capture-worker", "thread 'capture-worker' panicked at 'boom'"},
                         Case{nullptr, "thread '<unnamed>' panicked at 'boom'"}}) {
        testing::internal::CaptureStderr();
        bool reached_end = false;
        bool unwound = false;
        if (c.name) {
            dravel_error::spawn_thread(c.name, [&] {
                dravel_error::fatal("boom");
                reached_end = true;
            }).join();
        } else {
            std::thread([&] {
                try {
                    dravel_error::fatal("boom");
                    reached_end = true;
                } catch (const dravel_error::FatalUnwind&) {
                    unwound = true;
                }
            }).join();
            EXPECT_TRUE(unwound);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(reached_end);
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
        EXPECT_NE(err.find("logging_test.cpp:"), std::string::npos) << err;
    }
}

TEST_F(LoggingTest, FatalOnTheMainThreadExitsWith101)
{
    EXPECT_EXIT(dravel_error::fatal("Failed to initialize runtime"), testing::ExitedWithCode(101),
                "thread 'main' panicked at 'Failed to initialize runtime'");
}
