#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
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
