#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <dravel_async/runtime.hpp>
#include <dravel_ipc/manager.hpp>
#include <dravel_test_log/capture.hpp>

namespace service_test {

using namespace std::chrono_literals;

using LogCapture = dravel_test::LogCapture;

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

// A /proc file's text, empty when the process has gone meanwhile (reading a
// vanished process's file fails with ESRCH, which the stream library throws).
inline std::string read_proc_file(const std::filesystem::path& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Children of this process started as task workers.
inline std::vector<int> task_worker_children()
{
    std::vector<int> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string line = read_proc_file(entry.path() / "stat");
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid != ::getpid() || state == 'Z') continue;
        const std::string cmdline = read_proc_file(entry.path() / "cmdline");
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
