#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <dravel_async/runtime.hpp>
#include <dravel_ipc/manager.hpp>
#include <dravel_log/logger.hpp>

namespace service_test {

using namespace std::chrono_literals;

// Info-and-more-severe log lines of this process.
class LogCapture {
public:
    static LogCapture& get()
    {
        static LogCapture capture;
        return capture;
    }
    std::size_t count(const std::string& text)
    {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& l : lines_) n += l.find(text) != std::string::npos;
        return n;
    }
    bool wait_for(const std::string& text, std::chrono::milliseconds bound = 10000ms)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, bound, [&] {
            for (const auto& l : lines_)
                if (l.find(text) != std::string::npos) return true;
            return false;
        });
    }

private:
    LogCapture()
    {
        dravel_log::LoggerConfig config;
        config.level = dravel_log::LevelFilter::Info;
        config.name = "service-test";
        (void)dravel_log::init_slave(config);
        dravel_log::set_breadcrumb_sink([this](dravel_log::Level, std::string_view, std::string_view message) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(message);
            cv_.notify_all();
        });
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

template <class F>
bool eventually(F f, std::chrono::milliseconds bound = 10000ms)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return f();
}

// Children of this process started as task workers.
inline std::vector<int> task_worker_children()
{
    std::vector<int> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid != ::getpid() || state == 'Z') continue;
        std::ifstream cmd(entry.path() / "cmdline");
        std::string cmdline((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
        if (cmdline.find(std::string("--service\0task_worker", 21)) != std::string::npos) out.push_back(std::stoi(name));
    }
    return out;
}

// A runtime and an IPC listener on a private socket.
struct Main {
    std::filesystem::path dir;
    std::unique_ptr<dravel_async::Runtime> rt = *dravel_async::Runtime::start({.worker_threads = 4});
    dravel::ipc::IpcManager ipc;

    Main() : dir(make_dir()), ipc(*dravel::ipc::IpcManager::start(rt->executor(), dravel::ipc::IpcAddress::file_path(dir / "main.sock"))) {}
    ~Main()
    {
        rt.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    static std::filesystem::path make_dir()
    {
        char tmpl[] = "/tmp/dravel-service-ipc-XXXXXX";
        return ::mkdtemp(tmpl);
    }
};

} // namespace service_test
