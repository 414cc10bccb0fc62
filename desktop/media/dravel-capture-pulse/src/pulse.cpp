#include "pulse.hpp"

namespace dravel_capture_pulse::detail {

dravel_error::Result<Connection> Connection::open(const char* client_name)
{
    Connection c;
    c.mainloop_.reset(pa_mainloop_new());
    if (!c.mainloop_) return dravel_error::fail("Failed to create the PulseAudio main loop");
    c.context_.reset(pa_context_new(pa_mainloop_get_api(c.mainloop_.get()), client_name));
    if (!c.context_) return dravel_error::fail("Failed to create the PulseAudio context");
    if (pa_context_connect(c.context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return dravel_error::fail("Failed to connect to the sound server: " + c.last_error());
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(c.context_.get());
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            return dravel_error::fail("Failed to connect to the sound server: " + c.last_error());
        }
        if (pa_mainloop_iterate(c.mainloop_.get(), 1, nullptr) < 0) {
            return dravel_error::fail("Failed to connect to the sound server: main loop ended");
        }
    }
    return c;
}

bool Connection::wait(pa_operation* op)
{
    if (!op) return false;
    bool ok = true;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        if (pa_mainloop_iterate(mainloop_.get(), 1, nullptr) < 0 ||
            !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get()))) {
            ok = false;
            break;
        }
    }
    pa_operation_unref(op);
    return ok;
}

std::string Connection::last_error() const
{
    return pa_strerror(context_ ? pa_context_errno(context_.get()) : PA_ERR_UNKNOWN);
}

dravel_error::Result<ServerNames> server_names(Connection& connection)
{
    ServerNames names;
    auto on_info = [](pa_context*, const pa_server_info* info, void* user) {
        auto* out = static_cast<ServerNames*>(user);
        if (!info) return;
        if (info->default_source_name) out->default_source = info->default_source_name;
        if (info->default_sink_name) out->default_sink = info->default_sink_name;
    };
    if (!connection.wait(pa_context_get_server_info(connection.context(), on_info, &names))) {
        return dravel_error::fail("Failed to read the sound server's defaults: " + connection.last_error());
    }
    return names;
}

} // namespace dravel_capture_pulse::detail
