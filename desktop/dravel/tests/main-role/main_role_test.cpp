#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <dravel_named_lock/named_lock.hpp>
#include <dravel_test_http/server.hpp>

#include "process_runner.hpp"

using namespace std::chrono_literals;
using dravel_test::TempHome;

namespace {

// A first instance running in the background; its output goes to a file.
class Background {
public:
    Background(const TempHome& home, std::map<std::string, std::optional<std::string>> env = {},
               std::vector<std::string> args = {})
    {
        out_path_ = home.path() / ("first-" + std::to_string(counter_++) + ".log");
        pid_ = dravel_test::spawn_to_file(DRAVEL_EXE, args, child_environment(home, env), out_path_);
    }
    ~Background()
    {
        if (pid_ > 0) stop();
    }
    std::string output() const
    {
        std::ifstream in(out_path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Polls the output with a generous bound (the first start refreshes the
    // desktop caches, slow on a loaded machine); only a failure waits it out.
    bool wait_for(const std::string& text, std::chrono::milliseconds bound = 120000ms) const
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            if (output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Whether the process has a handler for `sig` (its SigCgt mask in /proc),
    // polled until it has or the bound passes.
    bool wait_catching(int sig, std::chrono::milliseconds bound = 60000ms) const
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("SigCgt:", 0) != 0) continue;
                const auto mask = std::stoull(line.substr(7), nullptr, 16);
                if (mask & (1ull << (sig - 1))) return true;
            }
            std::this_thread::sleep_for(100us);
        }
        return false;
    }
    // Sends each signal in turn, back to back, then waits for the exit.
    int stop(std::initializer_list<int> signals = {SIGTERM})
    {
        for (int sig : signals) ::kill(pid_, sig);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path out_path_;
    pid_t pid_ = -1;
};

constexpr const char* kListening = "Service IPC listener started on: ";

} // namespace

TEST(MainRoleProcess, SecondLaunchForwardsProjectPathAndExits)
{
    TempHome home;
    Background first(home);
    ASSERT_TRUE(first.wait_for(kListening)) << first.output();

    const auto start = std::chrono::steady_clock::now();
    auto second = dravel_test::run_program(DRAVEL_EXE, {"/tmp/My Proj \xC3\xA9"}, home);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_GE(took, 2900ms);
    const std::string out = second.out + second.err;
    for (const char* line : {"Secondary instance detected, sending relevant control requests to main instance...",
                             "Connecting to main instance...", "Registering secondary process...",
                             "Requesting open project: /tmp/My Proj \xC3\xA9",
                             "Waiting for messages to be processed..."}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    EXPECT_TRUE(first.wait_for("Received external request to open project: /tmp/My Proj \xC3\xA9"))
        << first.output();
    EXPECT_TRUE(first.running());

    EXPECT_EQ(first.stop(), 0);
    const std::string closing = first.output();
    EXPECT_NE(closing.find("Eventloop ended, waiting for clean runtime shutdown..."), std::string::npos) << closing;
    EXPECT_NE(closing.find("Exiting the main process"), std::string::npos) << closing;
}

TEST(MainRoleProcess, DeepLinkTokenNeverReachesTheLogs)
{
    TempHome home;
    Background first(home);
    ASSERT_TRUE(first.wait_for(kListening)) << first.output();
    auto second = dravel_test::run_program(DRAVEL_EXE, {"dravel://account/authorize/TOPSECRET42?k=TOPSECRET42"}, home);
    EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_NE((second.out + second.err)
                  .find("Requesting open deep link: dravel://account/authorize/[redacted]?[redacted]"),
              std::string::npos)
        << second.out << second.err;
    EXPECT_TRUE(first.wait_for(
        "Received external request to open deep link: dravel://account/authorize/[redacted]?[redacted]"))
        << first.output();
    EXPECT_EQ((second.out + second.err).find("TOPSECRET42"), std::string::npos) << second.out;
    EXPECT_EQ(first.output().find("TOPSECRET42"), std::string::npos);
}

TEST(MainRoleProcess, FurtherStopSignalsDuringShutdownAreIgnored)
{
    TempHome home;
    Background first(home);
    ASSERT_TRUE(first.wait_for(kListening)) << first.output();
    EXPECT_EQ(first.stop({SIGTERM, SIGTERM, SIGINT, SIGTERM}), 0);
    const std::string closing = first.output();
    // Signals pending together are taken lowest number first, so the one that
    // starts the shutdown may be the interrupt; only one may be acted on.
    const bool by_term = closing.find("Received signal 15, closing") != std::string::npos;
    const bool by_interrupt = closing.find("Received signal 2, closing") != std::string::npos;
    EXPECT_TRUE(by_term != by_interrupt) << closing;
    EXPECT_NE(closing.find("Exiting the main process"), std::string::npos) << closing;
}

// From the moment the program can take a stop signal, one that comes while
// logging, the window manager or the runtime are still starting ends the
// process as closing it would. (Before that moment, while the loader maps
// the program, the signal's default action still applies.)
TEST(MainRoleProcess, StopSignalDuringStartUpEndsCleanly)
{
    for (auto delay : {0us, 0us, 2000us, 20000us, 80000us}) {
        TempHome home;
        Background first(home);
        ASSERT_TRUE(first.wait_catching(SIGTERM)) << first.output();
        std::this_thread::sleep_for(delay);
        EXPECT_EQ(first.stop({SIGTERM}), 0) << "delay " << delay.count() << "us\n" << first.output();
        const std::string closing = first.output();
        EXPECT_NE(closing.find("Received signal 15, closing"), std::string::npos) << closing;
        EXPECT_NE(closing.find("Exiting the main process"), std::string::npos) << closing;
    }
}

// A second launch only forwards its request: a stop signal ends it at once,
// as it would any short-lived program.
TEST(MainRoleProcess, StopSignalEndsASecondLaunchAtOnce)
{
    TempHome home;
    Background first(home);
    ASSERT_TRUE(first.wait_for(kListening)) << first.output();
    Background second(home, {}, {"/tmp/Some Project"});
    ASSERT_TRUE(second.wait_for("Waiting for messages to be processed...")) << second.output();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(second.stop({SIGTERM}), 128 + SIGTERM) << second.output();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
    EXPECT_TRUE(first.running());
}

TEST(MainRoleProcess, FailedRegistrationIsReportedAndStartUpGoesOn)
{
    TempHome home;
    dravel_test::TestServer server;
    std::filesystem::create_directories(home.data());
    std::ofstream(home.data() / "applications") << "not a folder";
    Background first(home, {{"DRAVEL_SENTRY_DSN", "http://key@127.0.0.1:" + std::to_string(server.port()) + "/1"}});
    ASSERT_TRUE(first.wait_for(kListening)) << first.output();
    EXPECT_NE(first.output().find("Failed to register file and protocol: "), std::string::npos) << first.output();
    ASSERT_TRUE(server.wait_for(1));
    bool reported = false;
    for (const auto& request : server.requests()) {
        reported = reported || request.body.find("\"Failed to register file and protocol\"") != std::string::npos;
    }
    EXPECT_TRUE(reported);
    EXPECT_EQ(first.stop(), 0);
}

TEST(MainRoleProcess, SecondLaunchWithoutTargetSendsNothing)
{
    TempHome home;
    Background first(home);
    ASSERT_TRUE(first.wait_for(kListening)) << first.output();
    auto second = dravel_test::run_program(DRAVEL_EXE, {}, home);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_NE((second.out + second.err)
                  .find("No project path or deep link provided when processing secondary instance, exiting."),
              std::string::npos)
        << second.out;
    EXPECT_EQ((second.out + second.err).find("Connecting to main instance..."), std::string::npos);
}

TEST(MainRoleProcess, LockHeldWithoutListenerExitsWithThree)
{
    TempHome home;
    // Hold the prod lock from this process, with the program's per-user folders.
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", home.data().c_str(), 1);
    auto lock = dravel_named_lock::NamedLock::create("dravel-single-instance-prod", false);
    ASSERT_TRUE(lock);
    auto guard = lock->try_lock();
    ASSERT_TRUE(guard);

    auto second = dravel_test::run_program(DRAVEL_EXE, {"/tmp/p"}, home);
    EXPECT_EQ(second.exit_code, 3) << second.out << second.err;
    EXPECT_NE((second.out + second.err).find("Failed to send control requests to main instance: "),
              std::string::npos)
        << second.out;
}

TEST(MainRoleProcess, ScopesRunFirstInstancesSideBySide)
{
    TempHome home;
    Background prod(home);
    Background dev(home, {{"DRAVEL_EXECUTION_SCOPE", "dev"}});
    ASSERT_TRUE(prod.wait_for(std::string(kListening) + "prod-dravel_main.sock")) << prod.output();
    ASSERT_TRUE(dev.wait_for(std::string(kListening) + "dev-dravel_main.sock")) << dev.output();
    EXPECT_TRUE(prod.running());
    EXPECT_TRUE(dev.running());
    EXPECT_EQ(prod.output().find("Secondary instance detected"), std::string::npos);
    EXPECT_EQ(dev.output().find("Secondary instance detected"), std::string::npos);
    EXPECT_EQ(prod.stop(), 0);
    EXPECT_EQ(dev.stop(), 0);
}
