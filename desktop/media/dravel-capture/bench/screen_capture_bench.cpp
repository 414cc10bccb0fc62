// CPU time per captured 1080p screen frame at 60 fps, from the X server to a
// frame in the shared pool, beside `ffmpeg -f x11grab` on the same server in
// the same run. A child process keeps the screen changing so that every
// frame is a real one. Only the capture threads' own CPU time counts (read
// from /proc), as only ffmpeg's process time counts for ffmpeg.

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dravel_capture/screen.hpp>
#include <dravel_test_display/servers.hpp>

#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
constexpr auto kRun = 5s;

dravel_test::XServer& server()
{
    static dravel_test::XServer s(dravel_test::XServerOptions{1920, 1080, 24});
    static dravel_test::ScopedEnvironment env(s.environment());
    return s;
}

// A child that repaints the whole screen about 120 times a second.
pid_t start_animation()
{
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::Display* d = XOpenDisplay(nullptr);
    if (!d) ::_exit(1);
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    for (unsigned long i = 0;; ++i) {
        XSetForeground(d, gc, (i * 2654435761u) & 0xFFFFFF);
        XFillRectangle(d, DefaultRootWindow(d), gc, 0, 0, 1920, 1080);
        XSync(d, False);
        ::usleep(8000);
    }
}

void stop_child(pid_t pid)
{
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// utime + stime of this process's threads whose name starts with `prefix`, in seconds.
double threads_cpu(const std::string& prefix)
{
    double total = 0;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind(prefix, 0) != 0) continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field;
        unsigned long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stoul(field);
            if (i == 15) stime = std::stoul(field);
        }
        total += double(utime + stime) / double(ticks);
    }
    return total;
}

void BM_ScreenCapture1080p60(benchmark::State& state)
{
    server();
    const pid_t animation = start_animation();
    auto sources = dravel_capture::list_screen_sources();
    if (!sources) {
        state.SkipWithError(sources.error().display().c_str());
        stop_child(animation);
        return;
    }
    for (auto _ : state) {
        auto samples = dravel_async::broadcast<dravel_capture::CaptureSamplePacket>(4).first;
        auto errors = dravel_async::broadcast<dravel_capture::CaptureErrorPacket>(8).first;
        auto rx = samples.subscribe();
        dravel_shared_pool::ProducerPool pool({100, "capture-bench"});
        auto capture = dravel_capture::ScreenCapture::create(dravel_capture::ScreenCaptureParameters{
            dravel_capture::ScreenSpec{sources->at(0), std::nullopt, 60, false, true, false},
            {dravel_sample::VideoSampleFormat::BGRA}, pool, samples, errors, false});
        if (!capture) {
            state.SkipWithError(capture.error().display().c_str());
            break;
        }
        const double cpu_before = threads_cpu("screen-capture");
        (void)capture->start();
        std::uint64_t frames = 0;
        const auto until = std::chrono::steady_clock::now() + kRun;
        while (std::chrono::steady_clock::now() < until) {
            auto r = rx.recv_until(until);
            if (r && *r) ++frames;
        }
        const double cpu = threads_cpu("screen-capture") - cpu_before;
        state.counters["frames"] = double(frames);
        state.counters["fps"] = double(frames) / std::chrono::duration<double>(kRun).count();
        state.counters["cpu_ms_per_frame"] = frames ? cpu * 1000.0 / double(frames) : 0;
    }

    // The same screen through ffmpeg's x11grab.
    int err_pipe[2];
    if (::pipe(err_pipe) == 0) {
        const std::string display = server().display();
        const pid_t ff = ::fork();
        if (ff == 0) {
            ::dup2(err_pipe[1], STDERR_FILENO);
            ::close(err_pipe[0]);
            const std::string secs = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kRun).count());
            ::execlp("ffmpeg", "ffmpeg", "-hide_banner", "-nostdin", "-f", "x11grab", "-framerate", "60",
                     "-video_size", "1920x1080", "-i", display.c_str(), "-t", secs.c_str(), "-f", "null", "-",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(err_pipe[1]);
        std::string log;
        char buf[4096];
        for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;) log.append(buf, std::size_t(n));
        ::close(err_pipe[0]);
        int status = 0;
        rusage usage{};
        ::wait4(ff, &status, 0, &usage);
        const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        double ff_frames = 0;
        const std::regex frame_field(R"(frame=\s*(\d+))");
        for (std::sregex_iterator it(log.begin(), log.end(), frame_field), end; it != end; ++it)
            ff_frames = std::stod((*it)[1]);
        state.counters["ffmpeg_frames"] = ff_frames;
        state.counters["ffmpeg_cpu_ms_per_frame"] = ff_frames > 0 ? cpu * 1000.0 / ff_frames : 0;
    }
    stop_child(animation);
}

} // namespace

BENCHMARK(BM_ScreenCapture1080p60)->Iterations(1)->Unit(benchmark::kMillisecond);
