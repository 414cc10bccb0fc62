#include "dravel_test_display/servers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace dravel_test {
namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Forks and executes argv with extra environment variables; stdout and stderr
// go to `log` (or /dev/null). `keep_fd` stays open in the child. The child is
// asked to die with its parent.
pid_t spawn(const std::vector<std::string>& argv, const Environment& environment,
            const std::filesystem::path& log, int keep_fd = -1)
{
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        ::setpgid(0, 0);
        const int out = ::open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        const int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) ::dup2(in, STDIN_FILENO);
        if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
        for (const auto& [key, value] : environment) ::setenv(key.c_str(), value.c_str(), 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

int wait_status(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// SIGTERM, then SIGKILL if the process has not ended after two seconds.
void stop(pid_t pid)
{
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    wait_status(pid);
}

bool exited(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

std::string read_log(const std::filesystem::path& log)
{
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::filesystem::path make_temp_dir(const char* pattern)
{
    std::string path = (std::filesystem::temp_directory_path() / pattern).string();
    if (::mkdtemp(path.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp failed: ") + std::strerror(errno));
    }
    return path;
}

int run_with(const std::vector<std::string>& argv, const Environment& environment)
{
    try {
        return wait_status(spawn(argv, environment, {}));
    } catch (const std::exception&) {
        return -1;
    }
}

} // namespace

XServer::XServer(XServerOptions options)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const auto log = std::filesystem::temp_directory_path() /
                     ("dravel-xvfb-" + std::to_string(::getpid()) + "-" + std::to_string(fds[0]) + ".log");
    std::filesystem::remove(log);
    const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x" +
                               std::to_string(options.depth);
    pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
                  "-noreset", "+extension", "RANDR", "+extension", "COMPOSITE", "+extension", "XFIXES",
                  "+extension", "XInputExtension"},
                 {}, log, fds[1]);
    ::close(fds[1]);

    // Xvfb writes the display number it took once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + options.start_timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[32];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            number.append(buffer, static_cast<size_t>(n));
            if (number.find('\n') != std::string::npos) break;
        }
        if (exited(pid_)) {
            pid_ = -1;
            break;
        }
    }
    ::close(fds[0]);
    if (number.empty() || number.find('\n') == std::string::npos) {
        const std::string output = read_log(log);
        if (pid_ > 0) stop(pid_);
        pid_ = -1;
        std::filesystem::remove(log);
        throw std::runtime_error("Xvfb did not start: " + output);
    }
    std::filesystem::remove(log);
    number_ = std::stoi(number);
    display_ = ":" + std::to_string(number_);
}

XServer::~XServer()
{
    stop(pid_);
}

std::vector<std::pair<std::string, std::string>> XServer::environment() const
{
    return {{"DISPLAY", display_}};
}

int XServer::run(const std::vector<std::string>& argv) const
{
    return run_with(argv, environment());
}

SoundServer::SoundServer(SoundServerOptions options)
{
    root_ = make_temp_dir("dravel-pulse-XXXXXX");
    runtime_ = root_ / "run";
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    socket_ = runtime_ / "native";
    if (socket_.string().size() >= sizeof(sockaddr_un{}.sun_path)) {
        throw std::runtime_error("sound server socket path too long: " + socket_.string());
    }
    const auto script = root_ / "server.pa";
    {
        std::ofstream out(script);
        out << "load-module module-native-protocol-unix socket=" << socket_.string() << " auth-anonymous=1\n"
            << "load-module module-null-sink sink_name=" << kSink << " rate=" << options.rate << "\n"
            // The sine source module renders in two-second blocks whatever its
            // clients ask; a sine played into a sink of its own and taken from
            // that sink's monitor arrives in real time, in small fragments.
            << "load-module module-null-sink sink_name=" << kSineSink << " rate=" << options.rate
            << " sink_properties=device.description=" << kSineSink << "\n"
            << "load-module module-sine sink=" << kSineSink << " frequency=" << options.sine_frequency << "\n"
            << "load-module module-remap-source source_name=" << kSource << " master=" << kSineSink
            << ".monitor format=float32le rate=" << options.rate << " channels=1 channel_map=mono\n"
            << "set-default-sink " << kSink << "\n"
            << "set-default-source " << kSource << "\n";
    }
    const auto log = root_ / "server.log";
    pid_ = spawn({"pulseaudio", "-n", "-F", script.string(), "--daemonize=no", "--exit-idle-time=-1",
                  "--use-pid-file=no", "--disable-shm=no", "--log-target=stderr"},
                 {{"HOME", root_.string()},
                  {"XDG_RUNTIME_DIR", runtime_.string()},
                  {"PULSE_RUNTIME_PATH", runtime_.string()},
                  {"PULSE_STATE_PATH", (root_ / "state").string()},
                  {"DISPLAY", ""}},
                 log);

    // Ready once its socket accepts a connection.
    const auto deadline = std::chrono::steady_clock::now() + options.start_timeout;
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        if (exited(pid_)) {
            pid_ = -1;
            break;
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_.c_str(), sizeof(address.sun_path) - 1);
        ready = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ready) {
        const std::string output = read_log(log);
        if (pid_ > 0) stop(pid_);
        pid_ = -1;
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        throw std::runtime_error("PulseAudio did not start: " + output);
    }
}

SoundServer::~SoundServer()
{
    stop(pid_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::vector<std::pair<std::string, std::string>> SoundServer::environment() const
{
    return {{"PULSE_SERVER", server()}};
}

int SoundServer::run(const std::vector<std::string>& argv) const
{
    return run_with(argv, environment());
}

ScopedEnvironment::ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& environment)
{
    for (const auto& [key, value] : environment) {
        const char* old = std::getenv(key.c_str());
        saved_.push_back({key, {old != nullptr, old ? old : ""}});
        ::setenv(key.c_str(), value.c_str(), 1);
    }
}

ScopedEnvironment::~ScopedEnvironment()
{
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second.first) {
            ::setenv(it->first.c_str(), it->second.second.c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

} // namespace dravel_test
