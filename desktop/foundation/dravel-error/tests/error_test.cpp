#include <gtest/gtest.h>

#include <atomic>

#include "dravel_error/error.hpp"
#include "dravel_error/fatal.hpp"

using dravel_error::Error;

TEST(ErrorText, DisplayIsOutermostMessage)
{
    Error e = Error("disk full").context("Failed to write file");
    EXPECT_EQ(e.display(), "Failed to write file");
    EXPECT_EQ(e.chain_text(), "Failed to write file: disk full");
    EXPECT_EQ(e.root_cause().message(), "disk full");
}

TEST(ErrorText, DetailedForms)
{
    struct Case {
        Error error;
        std::string expected;
    };
    const Case cases[] = {
        {Error("alone"), "alone"},
        {Error("inner").context("outer"), "outer\n\nCaused by:\n    inner"},
        {Error("c").context("b").context("a"), "a\n\nCaused by:\n    0: b\n    1: c"},
        {Error("line1\nline2").context("b").context("a"), "a\n\nCaused by:\n    0: b\n    1: line1\n       line2"},
        {Error("x\ny").context("a"), "a\n\nCaused by:\n    x\n    y"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.detailed(), c.expected);
}

TEST(ErrorText, FromErrnoKeepsOsTextAsCause)
{
    Error e = Error::from_errno(ENOENT, "Failed to open");
    EXPECT_EQ(e.display(), "Failed to open");
    ASSERT_EQ(e.causes().size(), 1u);
    EXPECT_NE(e.causes()[0].find("(os error 2)"), std::string::npos);
}

TEST(ErrorText, QuotedPaths)
{
    EXPECT_EQ(dravel_error::quoted_path("/tmp/a b"), "\"/tmp/a b\"");
    EXPECT_EQ(dravel_error::quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(dravel_error::quoted("t\tn\n\x01"), "\"t\\tn\\n\\u{1}\"");
}

TEST(ResultType, ContextOnlyOnFailure)
{
    dravel_error::Result<int> ok = 3;
    EXPECT_EQ(*dravel_error::with_context(ok, "ctx"), 3);
    dravel_error::Result<int> bad = dravel_error::fail("inner");
    auto wrapped = dravel_error::with_context(bad, "outer");
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error().detailed(), "outer\n\nCaused by:\n    inner");
}

TEST(Fatal, OtherThreadEndsOnlyThatThread)
{
    std::atomic<int> hook_calls{0};
    std::string seen_thread;
    dravel_error::add_fatal_hook([&](const dravel_error::FatalInfo& info) {
        ++hook_calls;
        seen_thread = info.thread;
        EXPECT_EQ(info.message, "broken invariant");
    });
    bool after = false;
    auto t = dravel_error::spawn_thread("worker-x", [&] {
        dravel_error::fatal("broken invariant");
        after = true;
    });
    t.join();
    dravel_error::clear_fatal_hooks();
    EXPECT_EQ(hook_calls.load(), 1);
    EXPECT_EQ(seen_thread, "worker-x");
    EXPECT_FALSE(after);
}

TEST(Fatal, UnnamedThreadIsNamedAsSuch)
{
    std::string name;
    std::thread([&] { name = dravel_error::thread_name(); }).join();
    EXPECT_EQ(name, "<unnamed>");
}

TEST(FatalDeathTest, MainThreadExitsWith101)
{
    EXPECT_EXIT(
        {
            dravel_error::add_fatal_hook([](const dravel_error::FatalInfo& info) {
                fprintf(stderr, "%s", dravel_error::fatal_log_text(info).c_str());
            });
            dravel_error::fatal("Invalid mode: Region");
        },
        ::testing::ExitedWithCode(101), "thread 'main' panicked at 'Invalid mode: Region'");
}

TEST(Fatal, ReportHooksRunBeforeLogHooks)
{
    std::vector<std::string> order;
    dravel_error::add_fatal_hook([&](const dravel_error::FatalInfo&) { order.push_back("log"); });
    dravel_error::add_fatal_hook([&](const dravel_error::FatalInfo&) { order.push_back("report"); },
                                 dravel_error::FatalHookStage::Report);
    auto t = dravel_error::spawn_thread("w", [] { dravel_error::fatal("x"); });
    t.join();
    dravel_error::clear_fatal_hooks();
    EXPECT_EQ(order, (std::vector<std::string>{"report", "log"}));
}
