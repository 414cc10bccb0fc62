#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <set>

#include <dravel_log/logger.hpp>
#include <dravel_log/terminal.hpp>

#include "support.hpp"

namespace dravel_log {
namespace {

using logger::terminal::Stream;

// Remembers what reached it.
class RecordingSink final : public Sink {
public:
    explicit RecordingSink(std::vector<std::string>* seen) : seen_(seen) {}
    bool enabled(const Metadata&) const override { return true; }
    void log(const Record& r) override { seen_->push_back(std::string(r.target) + ":" + std::string(r.message)); }
    void flush() override {}

private:
    std::vector<std::string>* seen_;
};

struct FilterCase {
    std::vector<TargetFilter> filters;
    Level level;
    std::string target;
    bool passes;
};

TEST(Logger, MaximumLevelAndTargetFilters)
{
    const TargetFilter transcribe_debug{"dravel_transcribe", LevelFilter::Debug};
    const FilterCase cases[] = {
        // Debug entry silences its targets from Error down to Debug.
        {{transcribe_debug}, Level::Error, "dravel_transcribe::whisper", false},
        {{transcribe_debug}, Level::Info, "dravel_store::manager", true},
        {{transcribe_debug}, Level::Debug, "dravel_store::manager", false},  // above the Info maximum
        // A Warn entry: Error and Warn dropped, Info passes.
        {{{"sqlx", LevelFilter::Warn}}, Level::Error, "sqlx::pool", false},
        {{{"sqlx", LevelFilter::Warn}}, Level::Warn, "sqlx", false},
        {{{"sqlx", LevelFilter::Warn}}, Level::Info, "sqlx::pool", true},
        // Plain byte prefix, no module boundary needed.
        {{{"dravel_store", LevelFilter::Debug}}, Level::Info, "dravel_store_persistence::project", false},
        {{{"dravel_store::", LevelFilter::Debug}}, Level::Info, "dravel_store", true},
        // Overlapping prefixes: dropped as soon as one matching entry covers it, in either order.
        {{{"a", LevelFilter::Error}, {"a::b", LevelFilter::Info}}, Level::Info, "a::b::c", false},
        {{{"a::b", LevelFilter::Info}, {"a", LevelFilter::Error}}, Level::Info, "a::b::c", false},
        {{{"a", LevelFilter::Off}}, Level::Error, "a", true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> seen;
        std::vector<std::unique_ptr<Sink>> sinks;
        sinks.push_back(std::make_unique<RecordingSink>(&seen));
        sinks.push_back(std::make_unique<RecordingSink>(&seen));
        LoggerConfig config;
        config.level = LevelFilter::Info;
        config.filters = c.filters;
        Logger logger(config, std::move(sinks));
        EXPECT_EQ(logger.passes(c.level, c.target), c.passes) << c.target;
        logger.log(Record{c.level, c.target, "m"});
        EXPECT_EQ(seen.size(), c.passes ? 2u : 0u) << c.target;
    }
}

TEST(Terminal, LineLayoutWithColours)
{
    auto out = Stream::memory(true);
    ASSERT_TRUE(logger::terminal::write_line(*out, "12:34:56", Level::Info, "main", 4242, "hello\tworld"));
    EXPECT_EQ(out->captured(),
              "12:34:56\x1b[0m\x1b[34m [INFO ]\x1b[0m\x1b[0m\x1b[36m [main:4242]\x1b[0m hello\tworld\n");
}

// A record's text never reaches the terminal as control characters: no
// screen clearing, no forged line, whether it names a path or a process.
TEST(Terminal, ControlCharactersInRecordsAreEscaped)
{
    struct Case {
        std::string_view message;
        const char* shown;
    };
    const Case cases[] = {
        {"/tmp/p\x1b[2J\r\n12:00:00 [INFO ] [main:1] forged", "/tmp/p\\u001b[2J\\r\\n12:00:00 [INFO ] [main:1] forged"},
        {"a\nb\bc\fd", "a\\nb\\bc\\fd"},
        {std::string_view("nul\0bel\a", 8), "nul\\u0000bel\\u0007"},
        {"del\x7f", "del\\u007f"},
        {"csi\xc2\x9b" "31m c1\xc2\x80 nbsp\xc2\xa0", "csi\\u009b31m c1\\u0080 nbsp\xc2\xa0"},
        {"raw\x9b" "31m", "raw\xef\xbf\xbd" "31m"},
        {"tab\tstays, \xc3\xa9 and \xe2\x82\xac too", "tab\tstays, \xc3\xa9 and \xe2\x82\xac too"},
    };
    for (const auto& c : cases) {
        auto out = Stream::memory(false);
        logger::terminal::write_line(*out, "t", Level::Info, "n", 1, c.message);
        EXPECT_EQ(out->captured(), std::string("t [INFO ] [n:1] ") + c.shown + "\n") << c.shown;
    }
    auto out = Stream::memory(false);
    logger::terminal::write_line(*out, "t", Level::Info, "evil\x1b]0;title\x07", 1, "m");
    EXPECT_EQ(out->captured(), "t [INFO ] [evil\\u001b]0;title\\u0007:1] m\n");
}

TEST(Terminal, LevelNamesAndProcessColours)
{
    struct Case {
        Level level;
        std::uint32_t pid;
        std::string text;
    };
    const Case cases[] = {
        {Level::Error, 4240, "t\x1b[0m\x1b[31m [ERROR]\x1b[0m\x1b[0m\x1b[34m [n:4240]\x1b[0m m\n"},
        {Level::Warn, 4241, "t\x1b[0m\x1b[33m [WARN ]\x1b[0m\x1b[0m\x1b[32m [n:4241]\x1b[0m m\n"},
        {Level::Debug, 4243, "t\x1b[0m\x1b[36m [DEBUG]\x1b[0m\x1b[0m\x1b[35m [n:4243]\x1b[0m m\n"},
        {Level::Trace, 4244, "t\x1b[0m\x1b[37m [TRACE]\x1b[0m\x1b[0m\x1b[37m [n:4244]\x1b[0m m\n"},
    };
    for (const auto& c : cases) {
        auto out = Stream::memory(true);
        logger::terminal::write_line(*out, "t", c.level, "n", c.pid, "m");
        EXPECT_EQ(out->captured(), c.text);
    }
    auto plain = Stream::memory(false);
    logger::terminal::write_line(*plain, "t", Level::Warn, "n", 1, "m");
    EXPECT_EQ(plain->captured(), "t [WARN ] [n:1] m\n");
}

TEST(Terminal, RecordTimeTextIsUtc)
{
    struct Case {
        std::int64_t millis;
        std::string text;
    };
    const Case cases[] = {
        {0, "00:00:00"},
        {86'399'999, "23:59:59"},
        {-1, "23:59:59"},
        {1'700'000'000'123, "22:13:20"},
        {INT64_MAX, "unknown"},
        {INT64_MIN, "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(logger::terminal::record_time_text(c.millis), c.text) << c.millis;
}

TEST(Terminal, ErrorsGoToTheErrorStreamOthersToOutput)
{
    auto out = Stream::memory(false);
    auto err = Stream::memory(false);
    auto* out_p = out.get();
    auto* err_p = err.get();
    logger::terminal::TerminalSink sink(LevelFilter::Debug, "main", std::move(out), std::move(err));
    sink.log(Record{Level::Error, "t", "bad"});
    sink.log(Record{Level::Warn, "t", "careful"});
    sink.log(Record{Level::Debug, "t", "detail"});
    sink.log(Record{Level::Trace, "t", "dropped"});
    auto out_lines = testing::lines_of(out_p->captured());
    auto err_lines = testing::lines_of(err_p->captured());
    ASSERT_EQ(err_lines.size(), 1u);
    EXPECT_NE(err_lines[0].find("[ERROR] [main:" + std::to_string(::getpid()) + "] bad"), std::string::npos);
    ASSERT_EQ(out_lines.size(), 2u);
    EXPECT_NE(out_lines[0].find("[WARN ]"), std::string::npos);
    EXPECT_NE(out_lines[1].find("detail"), std::string::npos);
}

TEST(Terminal, AClosedPipeFailsTheLineWithoutEndingTheProcess)
{
    EXPECT_EXIT(
        {
            int fds[2];
            if (::pipe(fds) != 0) std::exit(1);
            ::close(fds[0]);
            auto out = Stream::for_fd(fds[1], false);
            bool failed = !logger::terminal::write_line(*out, "t", Level::Info, "n", 1, "m");
            // The next line fails the same way; the process carries on.
            failed = failed && !logger::terminal::write_line(*out, "t", Level::Info, "n", 1, "m");
            std::exit(failed ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Breadcrumbs, OnlyInfoAndMoreSevereReachTheCallback)
{
    std::vector<std::string> crumbs;
    set_breadcrumb_sink([&](Level level, std::string_view, std::string_view message) {
        crumbs.push_back(std::string(level_name(level)) + " " + std::string(message));
    });
    logger::BreadcrumbSink sink;
    for (Level l : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace})
        sink.log(Record{l, "t", "m"});
    set_breadcrumb_sink(nullptr);
    sink.log(Record{Level::Error, "t", "after"});
    EXPECT_EQ(crumbs, (std::vector<std::string>{"ERROR m", "WARN m", "INFO m"}));
}

// The process-wide installation is one-time, so these run in forked children
// (the default death-test style) that share the parent's temporary folder.
class Install : public ::testing::Test {
protected:
    testing::TempDir dir_;
};

TEST_F(Install, SlaveWithoutSessionWritesNoFileAndSaysNothing)
{
    EXPECT_EXIT(
        {
            ::unsetenv(kSessionEnv);
            LoggerConfig c;
            c.name = "svc";
            c.log_dir = dir_.path();
            bool ok = init_slave(c).has_value() && installed_logger()->sink_count() == 2;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(Install, SlaveWithMissingSessionFolderReportsAndGoesOn)
{
    EXPECT_EXIT(
        {
            ::setenv(kSessionEnv, "12345", 1);
            LoggerConfig c;
            c.name = "svc";
            c.log_dir = dir_.path();
            c.breadcrumbs = false;
            bool ok = init_slave(c).has_value() && installed_logger()->sink_count() == 1;
            DRAVEL_ERROR("t", "still logging");
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "^Failed to initialize logger file output: Log directory does not exist\n.*still logging");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "12345"));
}

TEST_F(Install, SecondInstallFailsButLeavesItsLevelAndHeaderOnlyFile)
{
    std::filesystem::create_directory(dir_ / "77");
    EXPECT_EXIT(
        {
            ::setenv(kSessionEnv, "77", 1);
            LoggerConfig c;
            c.level = LevelFilter::Info;
            c.name = "first";
            c.log_dir = dir_.path();
            if (!init_slave(c)) std::exit(1);
            c.level = LevelFilter::Trace;
            c.name = "second";
            if (init_slave(c)) std::exit(2);
            // The maximum level follows the second call; the first logger's
            // own level still drops Debug.
            if (!level_enabled(Level::Trace)) std::exit(3);
            DRAVEL_DEBUG("t", "not written");
            DRAVEL_INFO("t", "written");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "77")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u);  // <pid>-0.log, <pid>-1.log, lock
    auto first = testing::lines_of(testing::read_file(dir_ / "77" / names[0]));
    auto second = testing::lines_of(testing::read_file(dir_ / "77" / names[1]));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first[0].find("\"name\":\"first\""), std::string::npos);
    EXPECT_NE(first[1].find("\"args\":\"written\""), std::string::npos);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0].find("\"name\":\"second\""), std::string::npos);
}

TEST_F(Install, MasterOpensSessionExportsIdAndMakesPrivateFolders)
{
    auto logs = dir_ / "deep" / "logs";
    EXPECT_EXIT(
        {
            LoggerConfig c;
            c.name = "main";
            c.log_dir = logs;
            c.breadcrumbs = false;
            if (!init_master(c)) std::exit(1);
            const char* id = std::getenv(kSessionEnv);
            if (id == nullptr || !std::filesystem::is_directory(logs / id)) std::exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ASSERT_TRUE(std::filesystem::is_directory(logs));
    EXPECT_EQ(testing::mode_of(dir_ / "deep"), 0700u);
    EXPECT_EQ(testing::mode_of(logs), 0700u);
    auto session = std::filesystem::directory_iterator(logs)->path();
    EXPECT_EQ(testing::mode_of(session), 0700u);
    EXPECT_EQ(testing::mode_of(session / "lock"), 0600u);
}

TEST_F(Install, MasterStartsTheCleanUpAfterJoiningItsSession)
{
    for (const char* old : {"100", "200", "300", "400", "500", "600", "700"})
        std::filesystem::create_directory(dir_ / old);
    EXPECT_EXIT(
        {
            LoggerConfig c;
            c.name = "main";
            c.log_dir = dir_.path();
            c.keep_sessions = 3;
            c.breadcrumbs = false;
            if (!init_master(c)) std::exit(1);
            // The new session and the two newest old ones stay.
            bool cleaned = testing::eventually([&] {
                return !std::filesystem::exists(dir_ / "500") && std::filesystem::exists(dir_ / "600");
            });
            std::exit(cleaned ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) left.insert(e.path().filename());
    EXPECT_EQ(left.size(), 3u);
    EXPECT_TRUE(left.count("600") && left.count("700"));
}

} // namespace
} // namespace dravel_log
