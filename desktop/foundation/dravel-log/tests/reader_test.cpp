#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <set>

#include <dravel_log/directory_lock.hpp>
#include <dravel_log/reader.hpp>

#include "support.hpp"

namespace dravel_log::reader {
namespace {

using session::Next;
using session::Session;
using session::SessionReader;

std::string header(const std::string& name, std::uint32_t pid)
{
    return "{\"name\":\"" + name + "\",\"pid\":" + std::to_string(pid) + "}\n";
}

std::string record(std::int64_t time, const std::string& args, int level = 3)
{
    return "{\"time\":" + std::to_string(time) + ",\"level\":" + std::to_string(level) + ",\"args\":\"" + args +
           "\"}\n";
}

// Takes records until finished (or the guard runs out), as "args" texts.
std::vector<std::string> drain(SessionReader& reader)
{
    std::vector<std::string> out;
    testing::eventually([&] {
        for (;;) {
            auto next = reader.next_record();
            if (next.kind == Next::Kind::Finished) return true;
            if (next.kind == Next::Kind::NothingYet) return false;
            out.push_back(next.record.args);
        }
    });
    return out;
}

TEST(ListSessions, OrdersByTimeAndSkipsOtherNames)
{
    testing::TempDir logs;
    for (const char* n : {"300", "200", "abc", "-60"}) std::filesystem::create_directory(logs / n);
    testing::write_file(logs / "100", "");
    auto sessions = session::list_sessions(logs.path());
    ASSERT_TRUE(sessions);
    std::vector<std::string> ids;
    for (const auto& s : *sessions) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"-60", "100", "200", "300"}));
    EXPECT_EQ((*sessions)[0].timestamp.time_since_epoch().count(), -60);
    EXPECT_EQ((*sessions)[0].path, logs / "-60");
}

TEST(ListSessions, SignedAndPaddedNamesAndRangeLimits)
{
    testing::TempDir logs;
    for (const char* n : {"100", "0100", "+100", "+", "99999999999999999999", "-9223372036854775808", ""})
        if (*n) std::filesystem::create_directory(logs / n);
    auto sessions = session::list_sessions(logs.path());
    ASSERT_TRUE(sessions);
    std::set<std::string> ids;
    for (const auto& s : *sessions) {
        ids.insert(s.id);
        EXPECT_EQ(s.timestamp.time_since_epoch().count(), 100);
    }
    EXPECT_EQ(ids, (std::set<std::string>{"100", "0100", "+100"}));
}

TEST(ListSessions, MissingFolderIsEmpty)
{
    testing::TempDir logs;
    auto sessions = session::list_sessions(logs / "absent");
    ASSERT_TRUE(sessions);
    EXPECT_TRUE(sessions->empty());
}

TEST(ListLogFiles, KeepsOnlyLowerCaseLogExtension)
{
    testing::TempDir dir;
    for (const char* n : {"a.log", "b.log", "notes.txt", "old.LOG", ".log", "lock", "x.y.log"})
        testing::write_file(dir / n, "");
    auto files = input::list_log_files(dir.path());
    ASSERT_TRUE(files);
    std::set<std::string> names;
    for (const auto& f : *files) names.insert(*f.name);
    EXPECT_EQ(names, (std::set<std::string>{"a.log", "b.log", "x.y.log"}));

    auto missing = input::list_log_files(dir / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Log path does not exist");
}

class ReadSession : public ::testing::Test {
protected:
    ReadSession() { std::filesystem::create_directory(logs_ / "1000"); }
    std::filesystem::path file(const std::string& name) const { return logs_ / "1000" / name; }
    dravel_error::Result<SessionReader> open() { return Session::open(Session{"1000", logs_ / "1000", {}}); }

    testing::TempDir logs_;
    // A pid that is surely not running, for files of finished writers.
    static constexpr std::uint32_t kGone = 0x7ffffff0;
};

TEST_F(ReadSession, MergesFilesByTime)
{
    testing::write_file(file("a.log"), header("main", kGone) + record(1, "1") + record(3, "3"));
    testing::write_file(file("b.log"), header("svc", kGone) + record(2, "2") + record(4, "4"));
    testing::write_file(file("notes.txt"), "ignored");
    auto reader = open();
    ASSERT_TRUE(reader) << reader.error().display();
    EXPECT_FALSE(reader->live());
    // Asked at once: files still being read are waited for, not overtaken.
    auto first = reader->next_record();
    ASSERT_EQ(first.kind, Next::Kind::Record);
    EXPECT_EQ(*first.record.name, "main");
    EXPECT_EQ(first.record.pid, kGone);
    EXPECT_EQ(drain(*reader), (std::vector<std::string>{"2", "3", "4"}));
    EXPECT_EQ(reader->next_record().kind, Next::Kind::Finished);
}

TEST_F(ReadSession, RecordsAlreadyOnDiskMergeInTimeOrderAcrossManyFiles)
{
    constexpr int kFiles = 6;
    for (int f = 0; f < kFiles; ++f) {
        std::string text = header("p" + std::to_string(f), kGone);
        for (int i = 0; i < 60; ++i) text += record(i * kFiles + f, "r");
        testing::write_file(file(std::to_string(f) + ".log"), text);
    }
    auto reader = open();
    ASSERT_TRUE(reader);
    std::vector<std::int64_t> times;
    for (;;) {
        auto next = reader->next_record();
        if (next.kind == Next::Kind::Finished) break;
        if (next.kind == Next::Kind::Record) times.push_back(next.record.time);
    }
    ASSERT_EQ(times.size(), 60u * kFiles);
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], static_cast<std::int64_t>(i));
}

TEST_F(ReadSession, ManyRecordsPassThroughTheBoundedQueueInOrder)
{
    std::string text = header("main", kGone);
    std::vector<std::string> want;
    for (int i = 0; i < 250; ++i) {
        text += record(i, std::to_string(i));
        want.push_back(std::to_string(i));
    }
    testing::write_file(file("a.log"), text);
    auto reader = open();
    ASSERT_TRUE(reader);
    EXPECT_EQ(drain(*reader), want);
}

TEST_F(ReadSession, HeaderProblemsFailTheOpen)
{
    struct Case {
        std::string content;
        std::string error_part;
    };
    const Case cases[] = {
        {"", "Failed to read header"},
        {"not json\n", "at line 1"},
        {"{\"name\":\"main\"}\n", "missing field `pid`"},
    };
    for (const auto& c : cases) {
        testing::write_file(file("a.log"), header("main", kGone) + record(1, "1"));
        testing::write_file(file("b.log"), c.content);
        auto reader = open();
        ASSERT_FALSE(reader) << c.content;
        EXPECT_NE(reader.error().chain_text().find(c.error_part), std::string::npos) << reader.error().chain_text();
    }
    std::filesystem::remove(file("b.log"));
    std::filesystem::create_directory(file("dir.log"));
    EXPECT_FALSE(open());
}

TEST_F(ReadSession, LastLinesAndBrokenLines)
{
    struct Case {
        std::string tail;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"", {"1"}},                                                     // header and one record
        {"{\"time\":2,\"level\":3,\"args\":\"2\"}", {"1", "2"}},         // complete, no line feed
        {"{\"time\":2,\"level\":3,\"ar", {"1"}},                         // cut off
        {"\n" + record(3, "3"), {"1"}},                                  // empty line ends the file
        {"\r\n" + record(3, "3"), {"1"}},                                // so does a bare CR line
        {"{\"time\":2,\"level\":3,\"args\":\"\xff\"}\n", {"1"}},         // not UTF-8
    };
    for (const auto& c : cases) {
        testing::write_file(file("a.log"), header("main", kGone) + record(1, "1") + c.tail);
        auto reader = open();
        ASSERT_TRUE(reader);
        EXPECT_EQ(drain(*reader), c.want) << c.tail;
    }
    testing::write_file(file("a.log"), header("main", kGone));
    auto reader = open();
    ASSERT_TRUE(reader);
    EXPECT_TRUE(drain(*reader).empty());
}

// One line beyond the bound (a peer's huge request in the log) is skipped as
// an unreadable record; the records around it still come out.
TEST_F(ReadSession, AnOverlongLineIsSkippedAndReadingGoesOn)
{
    const std::string huge(17u << 20, 'x');
    struct Case {
        std::string tail;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {huge + "\n" + record(2, "2"), {"1", "2"}},
        {"{\"time\":2,\"level\":3,\"args\":\"" + huge + "\"}\n" + record(3, "3"), {"1", "3"}},
        {huge, {"1"}},
    };
    for (const auto& c : cases) {
        testing::write_file(file("a.log"), header("main", kGone) + record(1, "1") + c.tail);
        auto reader = open();
        ASSERT_TRUE(reader);
        EXPECT_EQ(drain(*reader), c.want);
    }
}

// A FIFO would block the open and a device (a link to /dev/zero) never ends:
// only regular files are read, links to them included.
TEST_F(ReadSession, OnlyRegularFilesAreOpened)
{
    testing::write_file(file("a.log"), header("main", kGone) + record(1, "1"));
    ASSERT_EQ(::mkfifo(file("fifo.log").c_str(), 0600), 0);
    auto opening = std::async(std::launch::async, [&] { return open(); });
    if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the blocked open go before failing.
        const int fd = ::open(file("fifo.log").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        FAIL() << "opening a session blocked on a FIFO";
    }
    auto fifo = opening.get();
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().chain_text(),
              "Failed to open log file " + dravel_error::quoted_path(file("fifo.log")) + ": not a regular file");
    std::filesystem::remove(file("fifo.log"));

    std::filesystem::create_symlink("/dev/zero", file("zero.log"));
    auto zero = open();
    ASSERT_FALSE(zero);
    EXPECT_NE(zero.error().chain_text().find("not a regular file"), std::string::npos);
    std::filesystem::remove(file("zero.log"));

    std::filesystem::create_symlink(file("a.log"), file("link.log"));
    auto linked = open();
    ASSERT_TRUE(linked) << linked.error().chain_text();
    EXPECT_EQ(drain(*linked), (std::vector<std::string>{"1", "1"}));
}

TEST_F(ReadSession, FollowsALiveWriterAndNeverHandsOutHalfARecord)
{
    // This process plays the writer: it holds the session and is alive.
    auto writer = DirectoryLock::open_shared(logs_ / "1000");
    ASSERT_TRUE(writer);
    testing::write_file(file("a.log"), header("main", static_cast<std::uint32_t>(::getpid())) + record(1, "1"));
    auto reader = open();
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->live());

    std::vector<std::string> seen;
    auto take = [&] {
        auto next = reader->next_record();
        EXPECT_NE(next.kind, Next::Kind::Finished);
        if (next.kind == Next::Kind::Record) seen.push_back(next.record.args);
    };
    ASSERT_TRUE(testing::eventually([&] { take(); return seen.size() == 1; }));

    // Half a line: held back, not a broken record that would end the file.
    testing::append_file(file("a.log"), "{\"time\":2,\"level\":3,");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    take();
    EXPECT_EQ(seen.size(), 1u);
    testing::append_file(file("a.log"), "\"args\":\"2\"}\n" + record(3, "3"));
    ASSERT_TRUE(testing::eventually([&] { take(); return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(reader->next_record().kind, Next::Kind::NothingYet);
    // Dropping the reader ends its following promptly.
}

TEST_F(ReadSession, LiveSessionFinishesWhenItsWriterIsGone)
{
    auto writer = DirectoryLock::open_shared(logs_ / "1000");
    ASSERT_TRUE(writer);
    // The header names a process that no longer runs.
    testing::write_file(file("a.log"), header("main", kGone) + record(1, "1") + "{\"time\":2,\"level\":3,\"args\":\"2\"}");
    auto reader = open();
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->live());
    EXPECT_EQ(drain(*reader), (std::vector<std::string>{"1", "2"}));
}

TEST(ProcessAlive, OwnProcessYesGoneNo)
{
    EXPECT_TRUE(input::is_process_alive(static_cast<std::uint32_t>(::getpid())));
    EXPECT_FALSE(input::is_process_alive(0x7ffffff0));
    EXPECT_FALSE(input::is_process_alive(0xffffffffu));
}

} // namespace
} // namespace dravel_log::reader
