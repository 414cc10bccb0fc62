#include "dravel_error/fatal.hpp"

#include <execinfo.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace dravel_error {

namespace {
thread_local std::string t_name;
std::mutex g_hooks_mutex;
struct StagedHook {
    FatalHookStage stage;
    FatalHook hook;
};
std::vector<StagedHook>& hooks()
{
    static std::vector<StagedHook> h;
    return h;
}
} // namespace

void set_thread_name(std::string name)
{
    std::string os_name = name.substr(0, 15);
    pthread_setname_np(pthread_self(), os_name.c_str());
    t_name = std::move(name);
}

std::string thread_name()
{
    if (!t_name.empty()) return t_name;
    if (is_main_thread()) return "main";
    return "<unnamed>";
}

bool is_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

void add_fatal_hook(FatalHook hook, FatalHookStage stage)
{
    std::lock_guard lock(g_hooks_mutex);
    auto& list = hooks();
    // Report hooks go before every log hook, each stage in the order added.
    auto pos = list.end();
    if (stage == FatalHookStage::Report) {
        pos = std::find_if(list.begin(), list.end(), [](const StagedHook& h) { return h.stage == FatalHookStage::Log; });
    }
    list.insert(pos, StagedHook{stage, std::move(hook)});
}

void clear_fatal_hooks()
{
    std::lock_guard lock(g_hooks_mutex);
    hooks().clear();
}

std::string current_backtrace()
{
    void* frames[64];
    int n = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, n);
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += fmt::format("{:>4}: {}\n", i, symbols ? symbols[i] : "?");
    }
    std::free(symbols);
    return out;
}

std::string fatal_log_text(const FatalInfo& info)
{
    return fmt::format("thread '{}' panicked at '{}', {}:{}\n{}", info.thread, info.message, info.file,
                       info.line, info.backtrace);
}

void fatal(std::string_view message, std::source_location where)
{
    FatalInfo info{thread_name(), std::string(message), where.file_name(), where.line(), current_backtrace()};
    std::vector<StagedHook> copy;
    {
        std::lock_guard lock(g_hooks_mutex);
        copy = hooks();
    }
    if (copy.empty()) {
        std::fputs((fatal_log_text(info) + "\n").c_str(), stderr);
    }
    for (auto& h : copy) h.hook(info);
    if (is_main_thread()) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(101);
    }
    throw FatalUnwind{std::string(message)};
}

std::thread spawn_thread(std::string name, std::function<void()> body)
{
    return std::thread([name = std::move(name), body = std::move(body)]() mutable {
        set_thread_name(name);
        try {
            body();
        } catch (const FatalUnwind&) {
            // Already logged and reported by the hooks; only this thread ends.
        }
    });
}

} // namespace dravel_error
