#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>

namespace dravel_error {

// Names the calling thread (also for the OS, cut to 15 bytes there).
void set_thread_name(std::string name);
// The calling thread's name, or "<unnamed>".
std::string thread_name();
bool is_main_thread();

struct FatalInfo {
    std::string thread;
    std::string message;
    std::string file;
    unsigned line = 0;
    std::string backtrace;
};

// Hooks run for every fatal error of the process: crash reporting records it
// first, then logging writes it. They must not throw.
enum class FatalHookStage { Report, Log };
using FatalHook = std::function<void(const FatalInfo&)>;
void add_fatal_hook(FatalHook hook, FatalHookStage stage = FatalHookStage::Log);
void clear_fatal_hooks();

// Thrown on a thread other than the main one to end that thread or task.
// Thread and task wrappers catch it; nothing else should.
struct FatalUnwind {
    std::string message;
};

// Stops on a broken invariant. On the main thread the process ends with
// exit code 101 after the hooks ran; elsewhere the thread or task unwinds.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// The text the fatal log hook writes for one fatal error.
std::string fatal_log_text(const FatalInfo& info);

// Starts a named thread whose fatal errors end only that thread.
std::thread spawn_thread(std::string name, std::function<void()> body);

// Whether a fatal error happened on a non-main thread, for tests.
std::string current_backtrace();

} // namespace dravel_error
