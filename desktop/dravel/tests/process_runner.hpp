#pragma once

// Runs the built program as a real process, with its per-user folders in a
// temporary home, and collects its exit code and output.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dravel_test {

struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

class TempHome {
public:
    TempHome()
    {
        char tmpl[] = "/tmp/dravel-test-home-XXXXXX";
        if (::mkdtemp(tmpl)) path_ = tmpl;
    }
    ~TempHome()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path data() const { return path_ / "data"; }

private:
    std::filesystem::path path_;
};

inline std::string read_all(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

// This process's environment with the home (and its data and cache folders)
// moved to `home`, the log session
// and execution scope cleared, then `env` laid over it (nullopt removes).
inline std::vector<std::string> child_environment(const TempHome& home,
                                                  const std::map<std::string, std::optional<std::string>>& env)
{
    std::map<std::string, std::optional<std::string>> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars["HOME"] = home.path().string();
    vars["XDG_DATA_HOME"] = home.data().string();
    // The main role's task cache goes there too, never into the real one.
    vars["XDG_CACHE_HOME"] = (home.path() / "cache").string();
    vars["DRAVEL_LOG_SESSION_ID"] = std::nullopt;
    vars["DRAVEL_EXECUTION_SCOPE"] = std::nullopt;
    for (const auto& [k, v] : env) vars[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) {
        if (v) out.push_back(k + "=" + *v);
    }
    return out;
}

// Starts `exe` with `args` in the environment `env` (as child_environment
// gives it), stdin from /dev/null, stdout into `out_fd` and stderr into
// `err_fd`. Returns the child's pid, or -1 when it could not be started.
inline pid_t spawn_with(const std::string& exe, const std::vector<std::string>& args, std::vector<std::string> env,
                        int out_fd, int err_fd)
{
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings{exe};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Starts `exe` with `args` in the environment `env` (as child_environment
// gives it), stdin from /dev/null and stdout and stderr both into `out_path`.
// Returns the child's pid, or -1 when it could not be started.
inline pid_t spawn_to_file(const std::string& exe, const std::vector<std::string>& args,
                           std::vector<std::string> env, const std::filesystem::path& out_path)
{
    const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const pid_t pid = spawn_with(exe, args, std::move(env), fd, fd);
    ::close(fd);
    return pid;
}

// `env` entries override the test's own environment; a nullopt value unsets.
// A program that runs until it is told to stop (the main role) gets SIGTERM
// once `stop_when` holds; the time limit only guards against a hang.
inline RunResult run_program(const std::string& exe, const std::vector<std::string>& args, const TempHome& home,
                             const std::map<std::string, std::optional<std::string>>& env = {},
                             const std::function<bool()>& stop_when = {})
{
    // Output goes to files rather than pipes: no reader thread needed.
    char out_path[] = "/tmp/dravel-test-out-XXXXXX";
    char err_path[] = "/tmp/dravel-test-err-XXXXXX";
    int out_fd = ::mkstemp(out_path);
    int err_fd = ::mkstemp(err_path);

    RunResult r;
    const pid_t pid = spawn_with(exe, args, child_environment(home, env), out_fd, err_fd);
    if (pid >= 0) {
        int status = 0;
        if (stop_when) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            bool exited = false;
            while (!stop_when() && std::chrono::steady_clock::now() < give_up) {
                if (::waitpid(pid, &status, WNOHANG) == pid) {
                    exited = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!exited) {
                ::kill(pid, std::chrono::steady_clock::now() < give_up ? SIGTERM : SIGKILL);
                ::waitpid(pid, &status, 0);
            }
        } else {
            ::waitpid(pid, &status, 0);
        }
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::lseek(out_fd, 0, SEEK_SET);
    ::lseek(err_fd, 0, SEEK_SET);
    r.out = read_all(out_fd);
    r.err = read_all(err_fd);
    ::close(out_fd);
    ::close(err_fd);
    ::unlink(out_path);
    ::unlink(err_path);
    return r;
}

} // namespace dravel_test
