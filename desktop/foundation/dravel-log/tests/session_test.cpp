// Real processes writing into one session, read back by the reader and the
// viewer.

#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <set>

#include <dravel_log/reader.hpp>
#include <dravel_log/viewer.hpp>

#include "support.hpp"

namespace dravel_log {
namespace {

using reader::session::Next;
using reader::session::Session;

const std::string kWriter = DRAVEL_LOG_TEST_WRITER;

viewer::ViewerArgs args_for(const std::filesystem::path& logs)
{
    viewer::ViewerArgs args;
    args.default_log_dir = [logs]() -> dravel_error::Result<std::filesystem::path> { return logs; };
    return args;
}

// Runs the viewer on a thread with a memory stream; stop() ends watch mode.
struct RunningViewer {
    std::unique_ptr<logger::terminal::Stream> out = logger::terminal::Stream::memory(false);
    std::atomic<bool> stop{false};
    std::future<int> done;

    explicit RunningViewer(viewer::ViewerArgs args)
    {
        done = std::async(std::launch::async, [this, args] { return viewer::run(args, *out, &stop); });
    }
    bool shows(const std::string& text)
    {
        return testing::eventually([&] { return out->captured().find(text) != std::string::npos; });
    }
    int finish()
    {
        stop = true;
        return done.get();
    }
};

TEST(Session, MasterAndChildWriteOneSessionReadBackMerged)
{
    testing::TempDir logs;
    auto master = testing::spawn({kWriter, "master", logs.path().string(), "3", "2"}, {"DRAVEL_LOG_SESSION_ID="});
    ASSERT_EQ(master.wait(), 0);

    auto sessions = reader::session::list_sessions(logs.path());
    ASSERT_TRUE(sessions);
    ASSERT_EQ(sessions->size(), 1u);
    auto files = reader::input::list_log_files(sessions->front().path);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 2u);

    auto opened = Session::open(sessions->front());
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_FALSE(opened->live());
    std::vector<std::string> main_records, child_records;
    std::set<std::uint32_t> pids;
    std::int64_t last_time = INT64_MIN;
    ASSERT_TRUE(testing::eventually([&] {
        for (;;) {
            auto next = opened->next_record();
            if (next.kind == Next::Kind::Finished) return true;
            if (next.kind == Next::Kind::NothingYet) return false;
            EXPECT_GE(next.record.time, last_time);
            last_time = next.record.time;
            pids.insert(next.record.pid);
            (*next.record.name == "main" ? main_records : child_records).push_back(next.record.args);
        }
    }));
    EXPECT_EQ(main_records,
              (std::vector<std::string>{"main record 0", "main record 1", "main record 2", "master done"}));
    EXPECT_EQ(child_records, (std::vector<std::string>{"child record 0", "child record 1"}));
    EXPECT_EQ(pids.size(), 2u);

    // The viewer lists it and prints it merged.
    auto list_args = args_for(logs.path());
    list_args.list = true;
    list_args.watch = true;  // ignored when listing
    auto list_out = logger::terminal::Stream::memory(false);
    EXPECT_EQ(viewer::run(list_args, *list_out, nullptr), 0);
    auto id = sessions->front().id;
    EXPECT_EQ(list_out->captured(),
              "Sessions:\n - " + id + " (" + viewer::session_time_text(sessions->front().timestamp) + ")\n");

    auto show_args = args_for(logs.path());
    show_args.session = id;
    auto show_out = logger::terminal::Stream::memory(false);
    EXPECT_EQ(viewer::run(show_args, *show_out, nullptr), 0);
    auto lines = testing::lines_of(show_out->captured());
    ASSERT_EQ(lines.size(), 6u) << show_out->captured();
    // Records of one millisecond may come in either order across files, but
    // each process's own records keep their order.
    std::vector<std::string> printed_main, printed_child;
    for (const auto& line : lines) {
        auto message = line.substr(line.find("] ", line.find("] [") + 3) + 2);
        (line.find("[INFO ] [main:") != std::string::npos ? printed_main : printed_child).push_back(message);
    }
    EXPECT_EQ(printed_main, main_records);
    EXPECT_EQ(printed_child, child_records);
}

TEST(Session, ViewerFollowsALiveWriterUntilItEnds)
{
    testing::TempDir logs;
    std::filesystem::create_directory(logs / "1000");
    auto writer = testing::spawn({kWriter, "slave", logs.path().string(), "svc", "1", "hold"},
                                 {"DRAVEL_LOG_SESSION_ID=1000"}, true, true);
    std::string seen;
    ASSERT_TRUE(writer.read_until("ready", seen));

    RunningViewer view(args_for(logs.path()));
    ASSERT_TRUE(view.shows("svc record 0"));
    writer.send_line("appended while watched");
    ASSERT_TRUE(view.shows("appended while watched"));
    EXPECT_EQ(view.done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // The writer ends: the viewer prints what is left and ends by itself.
    writer.send_line("last words");
    EXPECT_EQ(writer.wait(), 0);
    ASSERT_EQ(view.done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(view.done.get(), 0);
    auto lines = testing::lines_of(view.out->captured());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find("[INFO ] [svc:"), std::string::npos);
    EXPECT_NE(lines[2].find("last words"), std::string::npos);
}

TEST(Session, AKilledWriterLosesNoRecordAndReleasesTheSession)
{
    testing::TempDir logs;
    std::filesystem::create_directory(logs / "1000");
    auto writer = testing::spawn({kWriter, "slave", logs.path().string(), "svc", "30", "hold"},
                                 {"DRAVEL_LOG_SESSION_ID=1000"}, true, true);
    std::string seen;
    ASSERT_TRUE(writer.read_until("ready", seen));
    ::kill(writer.pid, SIGKILL);
    EXPECT_EQ(writer.wait(), -1);

    auto opened = Session::open(Session{"1000", logs / "1000", {}});
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->live());
    int count = 0;
    for (;;) {
        auto next = opened->next_record();
        if (next.kind == Next::Kind::Finished) break;
        if (next.kind == Next::Kind::Record) {
            EXPECT_EQ(next.record.args, "svc record " + std::to_string(count++));
        }
    }
    EXPECT_EQ(count, 30);
}

TEST(Session, WatchModeSwitchesToANewerSession)
{
    testing::TempDir logs;
    std::filesystem::create_directory(logs / "1000");
    testing::write_file(logs / "1000" / "1-0.log",
                        "{\"name\":\"main\",\"pid\":2147483632}\n{\"time\":5,\"level\":7,\"args\":\"old\"}\n");
    auto args = args_for(logs.path());
    args.watch = true;
    RunningViewer view(args);
    ASSERT_TRUE(view.shows("old\n"));
    // A level outside 2..5 shows as ERROR.
    EXPECT_NE(view.out->captured().find("00:00:00 [ERROR] [main:2147483632] old"), std::string::npos);

    // An older new folder is no switch; a newer one is.
    std::filesystem::create_directory(logs / "500");
    std::filesystem::create_directory(logs / "2000");
    testing::write_file(logs / "2000" / "1-0.log",
                        "{\"name\":\"main\",\"pid\":2147483632}\n{\"time\":-1,\"level\":2,\"args\":\"new\"}\n");
    ASSERT_TRUE(view.shows("new\n"));
    EXPECT_EQ(view.finish(), 0);
    auto text = view.out->captured();
    EXPECT_NE(text.find("old\n\n\nDETECTED NEW SESSION: 2000, SWITCHING TO IT\n\n\n23:59:59 [WARN ] [main:2147483632] new\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("SWITCHING", text.find("SWITCHING") + 1), std::string::npos);
}

TEST(Viewer, EmptyOrMissingFoldersFindNoSessions)
{
    testing::TempDir logs;
    struct Case {
        bool list;
        std::optional<std::string> session;
        bool watch;
        std::optional<std::string> override_path;
    };
    const Case cases[] = {
        {true, std::nullopt, false, std::nullopt},
        {false, std::nullopt, false, std::nullopt},
        {false, "123", false, std::nullopt},
        {false, std::nullopt, true, (logs / "absent").string()},
    };
    for (const auto& c : cases) {
        auto args = args_for(logs.path());
        args.list = c.list;
        args.session = c.session;
        args.watch = c.watch;
        args.override_log_path = c.override_path;
        auto out = logger::terminal::Stream::memory(false);
        EXPECT_EQ(viewer::run(args, *out, nullptr), 0);
        EXPECT_EQ(out->captured(), "No sessions found\n");
    }
}

TEST(Viewer, OverridePathTakesThePlaceOfTheDefault)
{
    testing::TempDir logs, other;
    std::filesystem::create_directory(other / "86400");
    auto args = args_for(logs.path());
    args.list = true;
    args.override_log_path = other.path().string();
    auto out = logger::terminal::Stream::memory(false);
    EXPECT_EQ(viewer::run(args, *out, nullptr), 0);
    EXPECT_EQ(out->captured(), "Sessions:\n - 86400 (1970-01-02 00:00:00 UTC)\n");
}

TEST(Viewer, ShowsTheNewestOrTheNamedSessionAndRejectsUnknownIds)
{
    testing::TempDir logs;
    for (const char* id : {"100", "200"}) {
        std::filesystem::create_directory(logs / id);
        testing::write_file(logs / id / "1-0.log", std::string("{\"name\":\"main\",\"pid\":2147483632}\n") +
                                                       "{\"time\":0,\"level\":3,\"args\":\"in " + id + "\"}\n");
    }
    std::filesystem::create_directory(logs / "abc");

    auto out = logger::terminal::Stream::memory(false);
    EXPECT_EQ(viewer::run(args_for(logs.path()), *out, nullptr), 0);
    EXPECT_EQ(out->captured(), "00:00:00 [INFO ] [main:2147483632] in 200\n");

    auto named = args_for(logs.path());
    named.session = "100";
    out = logger::terminal::Stream::memory(false);
    EXPECT_EQ(viewer::run(named, *out, nullptr), 0);
    EXPECT_EQ(out->captured(), "00:00:00 [INFO ] [main:2147483632] in 100\n");

    for (const char* id : {"0100", "abc"}) {
        auto unknown = args_for(logs.path());
        unknown.session = id;
        EXPECT_EXIT(
            {
                auto sink = logger::terminal::Stream::memory(false);
                viewer::run(unknown, *sink, nullptr);
            },
            ::testing::ExitedWithCode(101), "No session found with the given id");
    }
}

TEST(Viewer, MissingDefaultFolderIsFatal)
{
    viewer::ViewerArgs args;
    args.default_log_dir = []() -> dravel_error::Result<std::filesystem::path> {
        return dravel_error::fail("no home");
    };
    EXPECT_EXIT(
        {
            auto sink = logger::terminal::Stream::memory(false);
            viewer::run(args, *sink, nullptr);
        },
        ::testing::ExitedWithCode(101), "Failed to obtain log directory: no home");
}

} // namespace
} // namespace dravel_log
