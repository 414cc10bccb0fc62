#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace dravel_log::testing {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "dravel-log-XXXXXX").string();
        path_ = ::mkdtemp(templ.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

inline void append_file(const std::filesystem::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary | std::ios::app);
    out << text;
}

inline std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

inline unsigned mode_of(const std::filesystem::path& p)
{
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Polls `done` every 10 ms until it holds or the generous guard runs out.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds guard = std::chrono::seconds(10))
{
    auto until = std::chrono::steady_clock::now() + guard;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// A child process with optional pipes to its standard input and output.
struct Child {
    pid_t pid = -1;
    int stdin_fd = -1;
    int stdout_fd = -1;

    // Waits for the exit status (or -1).
    int wait()
    {
        if (stdin_fd >= 0) {
            ::close(stdin_fd);
            stdin_fd = -1;
        }
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return -1;
    }
    void send_line(const std::string& line)
    {
        std::string text = line + "\n";
        (void)::write(stdin_fd, text.data(), text.size());
    }
    // Reads standard output until `text` appears (or the guard runs out).
    bool read_until(const std::string& text, std::string& seen, std::chrono::milliseconds guard = std::chrono::seconds(10))
    {
        auto until = std::chrono::steady_clock::now() + guard;
        while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
            char buf[4096];
            ssize_t n = ::read(stdout_fd, buf, sizeof buf);
            if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
            else if (n == 0) break;
        }
        return seen.find(text) != std::string::npos;
    }
    ~Child()
    {
        if (stdout_fd >= 0) ::close(stdout_fd);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            wait();
        }
    }
};

inline Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env_overrides = {},
                   bool pipe_stdin = false, bool pipe_stdout = false)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool overridden = false;
        for (const auto& o : env_overrides) {
            if (entry.substr(0, entry.find('=') + 1) == o.substr(0, o.find('=') + 1)) overridden = true;
        }
        if (!overridden) env.push_back(entry);
    }
    for (const auto& o : env_overrides) {
        if (o.back() != '=') env.push_back(o);  // "NAME=" alone removes NAME
    }
    std::vector<char*> argv, envp;
    std::vector<std::string> a = args, e = env;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
    if (pipe_stdin) {
        (void)::pipe2(in_pipe, O_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    }
    if (pipe_stdout) {
        (void)::pipe2(out_pipe, O_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    }
    Child child;
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_stdin) {
        ::close(in_pipe[0]);
        child.stdin_fd = in_pipe[1];
    }
    if (pipe_stdout) {
        ::close(out_pipe[1]);
        child.stdout_fd = out_pipe[0];
    }
    return child;
}

} // namespace dravel_log::testing
