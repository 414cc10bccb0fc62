#include "process/main/stop_signals.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace dravel::process::main {

namespace {

// Self-pipe: the handler may only make async-signal-safe calls, so it writes
// the signal number and the waiting thread reads it.
int g_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int sig)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // Non-blocking: a burst of signals that fills the pipe loses nothing
    // that matters, the first one is already there.
    [[maybe_unused]] const auto n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void install_stop_signal_handlers()
{
    if (g_pipe[0] >= 0) return;
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);

    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    // A caller may have blocked them (an older start-up did); unblock here so
    // the handler can run on this thread and every thread it starts.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
}

void restore_default_stop_signals()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    if (g_pipe[0] < 0) return;
    const int flags = ::fcntl(g_pipe[0], F_GETFL);
    ::fcntl(g_pipe[0], F_SETFL, flags | O_NONBLOCK);
    unsigned char byte = 0;
    const auto n = ::read(g_pipe[0], &byte, 1);
    ::fcntl(g_pipe[0], F_SETFL, flags);
    if (n == 1) ::raise(byte);
}

int wait_for_stop_signal()
{
    install_stop_signal_handlers();
    unsigned char byte = 0;
    while (true) {
        const auto n = ::read(g_pipe[0], &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        // The pipe cannot close while we hold both ends; treat anything else
        // as a request to stop rather than spin.
        return SIGTERM;
    }
}

} // namespace dravel::process::main
