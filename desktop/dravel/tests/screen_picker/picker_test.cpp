// The screen-picker role end to end: a private X server with two monitors side
// by side, the program in its own process, the page driven with the pointer
// and the keyboard as a user would.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <dravel_test_display/servers.hpp>

#include "process_runner.hpp"

namespace {

using namespace std::chrono_literals;

// Two 1920 x 1080 monitors, "left" at (0, 0) and "right" at (1920, 0).
class PickerDisplay {
public:
    PickerDisplay() : server_(dravel_test::XServerOptions{3840, 1080, 24})
    {
        ok_ = server_.run({"xrandr", "--setmonitor", "left", "1920/508x1080/286+0+0", "screen"}) == 0 &&
              server_.run({"xrandr", "--setmonitor", "right", "1920/508x1080/286+1920+0", "none"}) == 0;
        display_ = XOpenDisplay(server_.display().c_str());
    }
    ~PickerDisplay()
    {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return ok_ && display_; }
    const dravel_test::XServer& server() const { return server_; }

    // Whether the rectangle shows any white pixel (the page's guide text).
    bool shows_white(int x, int y, int w, int h)
    {
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h), AllPlanes, ZPixmap);
        if (!image) return false;
        bool found = false;
        for (int j = 0; j < h && !found; j += 2)
            for (int i = 0; i < w && !found; i += 2)
                found = (XGetPixel(image, i, j) & 0xFFFFFF) == 0xFFFFFF;
        XDestroyImage(image);
        return found;
    }

private:
    dravel_test::XServer server_;
    bool ok_ = false;
    Display* display_ = nullptr;
};

// The picker process, its output in a file, its environment marked so that
// every process it starts can be found.
class PickerProcess {
public:
    PickerProcess(const PickerDisplay& display, const std::string& mode)
    {
        std::random_device rd;
        mark_ = std::to_string(rd()) + std::to_string(rd());
        std::map<std::string, std::optional<std::string>> env{{"DRAVEL_PICKER_TEST_MARK", mark_},
                                                              {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                                              {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                                              {"WAYLAND_DISPLAY", std::nullopt}};
        for (const auto& [k, v] : display.server().environment()) env[k] = v;
        env_ = dravel_test::child_environment(home_, env);
        std::vector<char*> envp;
        for (auto& s : env_) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{DRAVEL_EXE, "screen-picker", "--mode", mode};
        std::vector<char*> argv;
        for (auto& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        out_path_ = home_.path() / "out.txt";
        err_path_ = home_.path() / "err.txt";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, DRAVEL_EXE, &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~PickerProcess()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }

    // The exit code, or nullopt when it still runs after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
    std::string out() const { return slurp(out_path_); }
    std::string err() const { return slurp(err_path_); }

    // Processes (the web engine's helpers) that still carry the mark.
    int marked_processes() const
    {
        int n = 0;
        DIR* proc = opendir("/proc");
        if (!proc) return 0;
        const std::string needle = "DRAVEL_PICKER_TEST_MARK=" + mark_;
        while (dirent* e = readdir(proc)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            std::ifstream in(std::string("/proc/") + e->d_name + "/environ", std::ios::binary);
            std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (env.find(needle) != std::string::npos) ++n;
        }
        closedir(proc);
        return n;
    }

private:
    static std::string slurp(const std::filesystem::path& p)
    {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    dravel_test::TempHome home_;
    std::vector<std::string> env_;
    std::filesystem::path out_path_, err_path_;
    std::string mark_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

// Waits until the page of the right monitor shows its guide.
bool wait_for_page(PickerDisplay& display, PickerProcess& picker)
{
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        if (display.shows_white(1920 + 760, 340, 400, 400)) return true;
        if (picker.wait(0ms)) return false;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

void expect_no_web_process_left(const PickerProcess& picker)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (picker.marked_processes() > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(picker.marked_processes(), 0);
}

} // namespace

TEST(ScreenPicker, RegionDrawnOnTheSecondMonitorIsPrintedAsSuccess)
{
    PickerDisplay display;
    ASSERT_TRUE(display.ok());
    PickerProcess picker(display, "region");
    ASSERT_TRUE(picker.started());
    ASSERT_TRUE(wait_for_page(display, picker)) << picker.err();

    // Drag from (100, 100) to (500, 400) on the right monitor, then Enter.
    ASSERT_EQ(display.server().run({"xdotool", "mousemove", "2020", "100", "mousedown", "1", "sleep", "0.3", "mousemove",
                                    "2200", "250", "sleep", "0.3", "mousemove", "2420", "400", "sleep", "0.3", "mouseup",
                                    "1", "sleep", "1", "key", "Return"}),
              0);
    auto code = picker.wait(30s);
    ASSERT_TRUE(code) << picker.err();
    EXPECT_EQ(*code, 0) << picker.err();
    EXPECT_EQ(picker.out(),
              R"({"Success":{"Region":{"display_id":"right","logical_x":100,"logical_y":100,"logical_width":400,)"
              R"("logical_height":300,"logical_absolute_x":2020,"logical_absolute_y":100,"physical_x":100,)"
              R"("physical_y":100,"physical_width":400,"physical_height":300,"physical_absolute_x":2020,)"
              R"("physical_absolute_y":100}}})"
              "\n")
        << picker.err();
    expect_no_web_process_left(picker);
}

TEST(ScreenPicker, EscapeCancels)
{
    PickerDisplay display;
    ASSERT_TRUE(display.ok());
    PickerProcess picker(display, "region");
    ASSERT_TRUE(picker.started());
    ASSERT_TRUE(wait_for_page(display, picker)) << picker.err();
    ASSERT_EQ(display.server().run({"xdotool", "mousemove", "2500", "700", "sleep", "0.2", "key", "Escape"}), 0);
    auto code = picker.wait(30s);
    ASSERT_TRUE(code) << picker.err();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(picker.out(), "\"Canceled\"\n");
    expect_no_web_process_left(picker);
}

TEST(ScreenPicker, ConfirmInWindowModeIsNotImplemented)
{
    PickerDisplay display;
    ASSERT_TRUE(display.ok());
    PickerProcess picker(display, "window");
    ASSERT_TRUE(picker.started());
    ASSERT_TRUE(wait_for_page(display, picker)) << picker.err();
    ASSERT_EQ(display.server().run({"xdotool", "mousemove", "2500", "700", "sleep", "0.2", "key", "Return"}), 0);
    auto code = picker.wait(30s);
    ASSERT_TRUE(code) << picker.err();
    EXPECT_EQ(*code, 1);
    EXPECT_EQ(picker.out(), "{\"Error\":\"not yet implemented\"}\n");
    expect_no_web_process_left(picker);
}
