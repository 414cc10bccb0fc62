#pragma once

// The PulseAudio objects of one connection, owned together: a plain main loop
// run by the thread that made it, and a context connected to the default
// server (PULSE_SERVER and the usual client configuration decide which).

#include <memory>
#include <string>

#include <pulse/pulseaudio.h>

#include <dravel_error/error.hpp>

namespace dravel_capture_pulse::detail {

struct MainloopDeleter {
    void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextDeleter {
    void operator()(pa_context* c) const
    {
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
struct StreamDeleter {
    void operator()(pa_stream* s) const
    {
        pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
};

class Connection {
public:
    // Connects and waits (in the main loop) until the context is ready.
    static dravel_error::Result<Connection> open(const char* client_name);

    pa_mainloop* mainloop() const { return mainloop_.get(); }
    pa_context* context() const { return context_.get(); }

    // Runs the main loop until `op` is done; false when the context failed.
    bool wait(pa_operation* op);
    // The context's last error as text.
    std::string last_error() const;

private:
    std::unique_ptr<pa_mainloop, MainloopDeleter> mainloop_;
    std::unique_ptr<pa_context, ContextDeleter> context_;
};

struct ServerNames {
    std::string default_source;
    std::string default_sink;
};

dravel_error::Result<ServerNames> server_names(Connection& connection);

} // namespace dravel_capture_pulse::detail
