#pragma once

// The whole main process through the headless window manager: a running
// `dravel-headless` with a temporary home, and pages that are connections to
// its window sockets speaking JSON lines.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <dravel_json/codec.hpp>
#include <dravel_store/commands.hpp>

#include "process_runner.hpp"

namespace headless_test {

using namespace std::chrono_literals;
using dravel_test::TempHome;

// A running main role; its output goes to a file.
class MainProcess {
public:
    MainProcess(const TempHome& home, std::vector<std::string> args = {}) : home_(home)
    {
        out_path_ = home.path() / "main.log";
        pid_ = dravel_test::spawn_to_file(
            DRAVEL_HEADLESS_EXE, args,
            dravel_test::child_environment(
                home, {{"DRAVEL_EXECUTION_SCOPE", "dev"}, {"DRAVEL_HEADLESS_DIR", windows().string()}}),
            out_path_);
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
    // Connects, trying again every `retry` until the socket is there.
    Page(const std::filesystem::path& socket, std::chrono::milliseconds bound = 60s,
         std::chrono::microseconds retry = 20ms)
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
            std::this_thread::sleep_for(retry);
        }
    }
    ~Page()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    bool post(const std::string& envelope)
    {
        const std::string line = envelope + "\n";
        return ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    }
    bool command(const dravel_store::GenericCommand& c)
    {
        return post(R"({"type":"ipc","message":)" + dravel_json::to_text(c) + "}");
    }
    // The next line as it came; empty after the bound.
    std::string next_line(std::chrono::milliseconds bound = 20s)
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                auto line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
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
    // The next event, parsed; a null value after the bound.
    dravel_json::Value next(std::chrono::milliseconds bound = 20s)
    {
        auto line = next_line(bound);
        auto v = dravel_json::parse(line);
        return v ? std::move(*v) : dravel_json::Value();
    }
    // Skips lines until this exact one; false when it did not come.
    bool next_line_of(const std::string& wanted)
    {
        for (;;) {
            auto line = next_line();
            if (line.empty()) return false;
            if (line == wanted) return true;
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

} // namespace headless_test
