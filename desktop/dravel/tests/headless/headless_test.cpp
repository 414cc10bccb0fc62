// The whole main process through the headless window manager: a page is a
// socket that speaks JSON lines, as a page would through its web view.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <poll.h>
#include <sys/un.h>

#include <cstring>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <dravel_json/codec.hpp>
#include <dravel_store/commands.hpp>
#include <dravel_store/store.hpp>
#include <dravel_store_core/sequence.hpp>

#include "process_runner.hpp"

using namespace std::chrono_literals;
using dravel_test::TempHome;
using dravel_store::GenericCommand;
using K = dravel_store::CommandKind;

namespace {

// A running main role; its output goes to a file.
class MainProcess {
public:
    MainProcess(const TempHome& home, std::vector<std::string> args = {}) : home_(home)
    {
        out_path_ = home.path() / "main.log";
        auto strings = dravel_test::child_environment(
            home, {{"DRAVEL_EXECUTION_SCOPE", "dev"}, {"DRAVEL_HEADLESS_DIR", windows().string()}});
        std::vector<char*> envp;
        for (auto& s : strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string exe = DRAVEL_HEADLESS_EXE;
        std::vector<char*> argv{exe.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int fd = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fd, 1);
        posix_spawn_file_actions_adddup2(&fa, fd, 2);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(fd);
    }
    ~MainProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::filesystem::path windows() const { return home_.path() / "windows"; }
    std::string output() const
    {
        std::ifstream in(out_path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool wait_for(const std::string& text, std::chrono::milliseconds bound = 60s) const
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            if (output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // The exit code once the process ends within the bound; -1 otherwise.
    int wait_exit(std::chrono::milliseconds bound)
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    pid_t pid() const { return pid_; }

private:
    const TempHome& home_;
    std::filesystem::path out_path_;
    pid_t pid_ = -1;
};

// One page: a connection to a window's socket.
class Page {
public:
    Page(const std::filesystem::path& socket, std::chrono::milliseconds bound = 60s)
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return;
            ::close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(20ms);
        }
    }
    ~Page()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    void post(const std::string& envelope)
    {
        const std::string line = envelope + "\n";
        ASSERT_EQ(::send(fd_, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    }
    void command(const GenericCommand& c) { post(R"({"type":"ipc","message":)" + dravel_json::to_text(c) + "}"); }
    // The next event, parsed; a null value after the bound.
    dravel_json::Value next(std::chrono::milliseconds bound = 20s)
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                auto line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                auto v = dravel_json::parse(line);
                return v ? std::move(*v) : dravel_json::Value();
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char buf[65536];
            const auto n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return {};
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Skips events until one of this kind; null when none came.
    dravel_json::Value next_of(const std::string& kind)
    {
        for (;;) {
            auto v = next();
            if (v.is_null() || kind_of(v) == kind) return v;
        }
    }
    static std::string kind_of(const dravel_json::Value& v)
    {
        const auto* k = v.is_object() ? v.find("kind") : nullptr;
        return k && k->is_string() ? k->as_string() : "";
    }

private:
    int fd_ = -1;
    std::string buffer_;
};

GenericCommand command(dravel_store::CommandKind kind, std::optional<dravel_store::Scope> scope = std::nullopt,
                       std::optional<std::uint32_t> interaction = std::nullopt)
{
    GenericCommand c;
    c.kind = std::move(kind);
    c.scope = std::move(scope);
    c.interaction = interaction;
    return c;
}

GenericCommand create_project()
{
    dravel_store::Project project = dravel_store::new_project();
    project.id = "p";
    dravel_store::Scene scene;
    scene.id = "s";
    scene.seq = dravel_store_core::sequence::LSeq::initial();
    scene.name = "Scene";
    project.scenes.emplace("s", scene);
    return command(K::ProjectCreate{project});
}

std::vector<std::uint64_t> sequences(const dravel_json::Value& patch)
{
    std::vector<std::uint64_t> out;
    for (const auto& r : patch.find("records")->array()) out.push_back(r.find("sequence")->as_u64());
    return out;
}

std::string scene_name(const dravel_json::Value& snapshot)
{
    const auto* name = snapshot.find("snapshot")->find("root")->find("projects")->find("p")->find("scenes")->find("s")->find("name");
    return name && name->is_string() ? name->as_string() : "";
}

TEST(Headless, StartsWithAMainWindowAndEndsOnRequestExit)
{
    TempHome home;
    MainProcess main(home, {"--tool", "Edit"});
    ASSERT_TRUE(main.wait_for("Starting IPC listener on: dev-dravel_main.sock")) << main.output();
    Page page(main.windows() / "window-1.sock");
    ASSERT_TRUE(page.connected()) << main.output();
    EXPECT_EQ(Page::kind_of(page.next()), "StoreSnapshot");
    EXPECT_TRUE(main.wait_for("Unknown tool: Edit")) << main.output();
    EXPECT_TRUE(main.wait_for("Preloading whisper model", 20s)) << main.output();

    page.command(command(K::RequestExit{}));
    EXPECT_EQ(main.wait_exit(5s), 0) << main.output();
    EXPECT_NE(main.output().find("Exiting the main process"), std::string::npos) << main.output();
}

TEST(Headless, EndsOnSigterm)
{
    TempHome home;
    MainProcess main(home);
    Page page(main.windows() / "window-1.sock");
    ASSERT_TRUE(page.connected()) << main.output();
    ASSERT_EQ(Page::kind_of(page.next()), "StoreSnapshot");
    ::kill(main.pid(), SIGTERM);
    EXPECT_EQ(main.wait_exit(5s), 0) << main.output();
}

TEST(Headless, ProjectEditsUndoAndRedoReachEveryPage)
{
    TempHome home;
    MainProcess main(home);
    Page page(main.windows() / "window-1.sock");
    ASSERT_TRUE(page.connected()) << main.output();
    auto snapshot = page.next();
    ASSERT_EQ(Page::kind_of(snapshot), "StoreSnapshot");
    std::uint64_t last = snapshot.find("snapshot")->find("patch_sequence")->as_u64();
    auto expect_contiguous = [&](const dravel_json::Value& patch) {
        for (auto s : sequences(patch)) {
            EXPECT_EQ(s, last + 1);
            last = s;
        }
    };

    page.command(create_project());
    auto created = page.next();
    ASSERT_EQ(Page::kind_of(created), "StorePatch") << dravel_json::write(created);
    expect_contiguous(created);

    const dravel_store::Scope scene{dravel_store::SceneScope{"p", "s"}};
    const dravel_store::Scope project{dravel_store::ProjectScope{"p"}};
    page.command(command(K::ProjectSceneNameUpdate{"Renamed"}, scene, 1));
    auto history = page.next();
    ASSERT_EQ(Page::kind_of(history), "HistoryUpdate") << dravel_json::write(history);
    EXPECT_EQ(dravel_json::write(history), R"({"kind":"HistoryUpdate","project_id":"p","redo":0,"undo":1})");
    auto renamed = page.next();
    ASSERT_EQ(Page::kind_of(renamed), "StorePatch");
    expect_contiguous(renamed);

    page.command(command(K::RequestUndo{}, project));
    auto undone = page.next();
    ASSERT_EQ(Page::kind_of(undone), "StorePatch");
    expect_contiguous(undone);
    EXPECT_EQ(dravel_json::write(page.next()), R"({"kind":"HistoryUpdate","project_id":"p","redo":1,"undo":0})");

    page.command(command(K::RequestRedo{}, project));
    auto redone = page.next();
    ASSERT_EQ(Page::kind_of(redone), "StorePatch");
    expect_contiguous(redone);
    EXPECT_EQ(dravel_json::write(page.next()), R"({"kind":"HistoryUpdate","project_id":"p","redo":0,"undo":1})");

    // A second window opened later: a snapshot first, holding the edit, then patches.
    page.command(command(K::RequestTeleprompterWindowOpen{}));
    Page second(main.windows() / "window-2.sock");
    ASSERT_TRUE(second.connected()) << main.output();
    auto second_snapshot = second.next();
    ASSERT_EQ(Page::kind_of(second_snapshot), "StoreSnapshot");
    EXPECT_EQ(scene_name(second_snapshot), "Renamed");
    page.command(command(K::ProjectSceneNameUpdate{"Again"}, scene, 2));
    auto later = second.next_of("StorePatch");
    ASSERT_FALSE(later.is_null());
    EXPECT_GT(sequences(later).front(), second_snapshot.find("snapshot")->find("patch_sequence")->as_u64());
    auto first_later = page.next_of("StorePatch");
    EXPECT_EQ(first_later, later);
}

TEST(Headless, SecondLaunchesAndDeepLinksReachTheRunningInstance)
{
    TempHome home;
    MainProcess main(home);
    Page page(main.windows() / "window-1.sock");
    ASSERT_TRUE(page.connected()) << main.output();
    ASSERT_EQ(Page::kind_of(page.next()), "StoreSnapshot");
    auto env = std::map<std::string, std::optional<std::string>>{{"DRAVEL_EXECUTION_SCOPE", "dev"}};

    auto second = dravel_test::run_program(DRAVEL_EXE, {"/tmp/Some Project"}, home, env);
    EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_TRUE(main.wait_for("Received external request to open project: /tmp/Some Project")) << main.output();

    auto link = dravel_test::run_program(DRAVEL_EXE, {"dravel-dev://account/authorise/SECRET42"}, home, env);
    EXPECT_EQ(link.exit_code, 0) << link.out << link.err;
    EXPECT_TRUE(main.wait_for("Failed to handle deep link request: Invalid deep link URL: ")) << main.output();
    EXPECT_EQ(main.output().find("SECRET42"), std::string::npos) << main.output();
}

} // namespace
