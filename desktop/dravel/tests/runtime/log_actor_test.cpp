// The log actor's two page services over a log folder written here.

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include <dravel_async/runtime.hpp>
#include <dravel_log/directory_lock.hpp>

#include "process/main/runtime/actors/log.hpp"
#include "process_runner.hpp"

namespace {

namespace fs = std::filesystem;
namespace log = dravel::process::main::runtime::actors::log;
using log::FailureKind;

class LogActorTest : public ::testing::Test {
protected:
    fs::path dir() const { return home_.path() / "logs"; }
    log::LogActor actor() const
    {
        return log::LogActor([d = dir()]() -> dravel_error::Result<fs::path> {
            fs::create_directories(d);
            return d;
        });
    }
    // A session folder with one file per (name, lines).
    fs::path session(const std::string& id, const std::vector<std::pair<std::string, std::vector<std::string>>>& files)
    {
        const fs::path folder = dir() / id;
        fs::create_directories(folder);
        for (const auto& [name, lines] : files) {
            std::ofstream out(folder / (name + ".log"));
            for (const auto& line : lines) out << line << "\n";
        }
        return folder;
    }
    static std::string body(const log::ServiceAnswer& answer)
    {
        const auto* ok = std::get_if<log::ServiceSuccess>(&answer);
        if (!ok) {
            ADD_FAILURE() << std::get<log::ServiceFailure>(answer).message;
            return {};
        }
        EXPECT_EQ(ok->content_type, "application/json");
        return ok->body;
    }
    static log::ServiceFailure failure(const log::ServiceAnswer& answer)
    {
        const auto* f = std::get_if<log::ServiceFailure>(&answer);
        if (!f) {
            ADD_FAILURE() << "answered " << std::get<log::ServiceSuccess>(answer).body;
            return {};
        }
        return *f;
    }

    dravel_test::TempHome home_;
};

TEST_F(LogActorTest, ServesExactlyItsTwoNames)
{
    auto a = actor();
    EXPECT_TRUE(a.handles("get_logs"));
    EXPECT_TRUE(a.handles("list_log_sessions"));
    EXPECT_FALSE(a.handles("Get_logs"));
    EXPECT_FALSE(a.handles("get_logs "));
    auto other = failure(a.answer("thumbnail", {}));
    EXPECT_EQ(other.kind, FailureKind::BadRequest);
    EXPECT_EQ(other.message, "Unhandled service request: thumbnail");
}

TEST_F(LogActorTest, ListsSessionsOldestFirst)
{
    EXPECT_EQ(body(actor().answer("list_log_sessions", {})), "[]");
    session("1700000100", {});
    session("1700000000", {});
    session("not-a-session", {});
    const std::string expected = R"([{"id":"1700000000","timestamp":1700000000,"path":")" +
                                 (dir() / "1700000000").string() + R"("},{"id":"1700000100","timestamp":1700000100,"path":")" +
                                 (dir() / "1700000100").string() + R"("}])";
    EXPECT_EQ(body(actor().answer("list_log_sessions", {"ignored"})), expected);
}

TEST_F(LogActorTest, ASessionPathThatIsNotUtf8FailsToSerialize)
{
    session("1700000000", {});
    fs::create_directories(dir() / "1700000000" / "x");
    // Move the log folder under a name that is not UTF-8.
    const fs::path odd = home_.path() / std::string("logs-\xff");
    fs::rename(dir(), odd);
    log::LogActor a([odd]() -> dravel_error::Result<fs::path> { return odd; });
    auto f = failure(a.answer("list_log_sessions", {}));
    EXPECT_EQ(f.kind, FailureKind::Failed);
    EXPECT_EQ(f.message.rfind("Failed to serialize log sessions: ", 0), 0u) << f.message;
}

TEST_F(LogActorTest, GetLogsAnswersEveryRecordWithItsFilesHeader)
{
    const std::string pid = std::to_string(::getpid() + 100000);  // no such process: the files are finished
    session("1700000000", {{"main", {R"({"name":"main","pid":)" + pid + "}",
                                      R"({"time":1000,"level":3,"args":"started"})",
                                      R"({"time":3000,"level":1,"args":"tab\there \"quoted\" \u0001 é"})"}},
                           {"service", {R"({"name":"service","pid":4294967295})",
                                        R"({"time":-9223372036854775808,"level":9,"args":"odd"})"}}});
    const std::string got = body(actor().answer("get_logs", {"1700000000", "extra"}));
    const std::string expected =
        R"([{"name":"service","pid":4294967295,"time":-9223372036854775808,"level":9,"args":"odd"},)"
        R"({"name":"main","pid":)" + pid + R"(,"time":1000,"level":3,"args":"started"},)"
        R"({"name":"main","pid":)" + pid + R"(,"time":3000,"level":1,"args":"tab\there \"quoted\" \u0001 é"}])";
    EXPECT_EQ(got, expected);

    session("1700000500", {{"main", {R"({"name":"main","pid":)" + pid + "}"}}});
    EXPECT_EQ(body(actor().answer("get_logs", {"1700000500"})), "[]");
}

TEST_F(LogActorTest, GetLogsFailures)
{
    session("1700000000", {});
    auto missing = failure(actor().answer("get_logs", {"1700000001"}));
    EXPECT_EQ(missing.kind, FailureKind::NotFound);
    EXPECT_EQ(missing.message, "Session not found: 1700000001");

    EXPECT_EQ(failure(actor().answer("get_logs", {})).kind, FailureKind::BadRequest);

    log::LogActor broken([]() -> dravel_error::Result<fs::path> { return dravel_error::fail("Failed to create log directory: denied"); });
    for (const char* name : {"get_logs", "list_log_sessions"}) {
        auto f = failure(broken.answer(name, {"1700000000"}));
        EXPECT_EQ(f.kind, FailureKind::Failed) << name;
        EXPECT_EQ(f.message, "Failed to create log directory: denied") << name;
    }
}

TEST_F(LogActorTest, ARunningSessionIsAnsweredWithWhatIsThereAfterASecond)
{
    // This process holds the session's lock and is named in the header, so
    // the file counts as still being written.
    const fs::path folder = session("1700000000", {{"main", {R"({"name":"main","pid":)" + std::to_string(::getpid()) + "}",
                                                              R"({"time":1,"level":3,"args":"one"})"}}});
    auto lock = dravel_log::DirectoryLock::open_shared(folder);
    ASSERT_TRUE(lock);

    dravel_async::Runtime::Options options;
    options.worker_threads = 1;
    auto rt = dravel_async::Runtime::start(options);
    ASSERT_TRUE(rt);
    const auto start = std::chrono::steady_clock::now();
    auto a = actor();
    auto answer = (*rt)->block_on(a.handle("get_logs", {"1700000000"}));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(answer);
    EXPECT_EQ(body(*answer), R"([{"name":"main","pid":)" + std::to_string(::getpid()) + R"(,"time":1,"level":3,"args":"one"}])");
    EXPECT_GT(took, std::chrono::seconds(1));
}

} // namespace
