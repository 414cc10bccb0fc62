#include "dravel_window/handle.hpp"

#include <dravel_json/codec.hpp>
#include <dravel_log/log.hpp>

namespace dravel_window {

namespace {
constexpr const char* kHandleTarget = "dravel_window::handle";
constexpr const char* kIpcTarget = "dravel_window::ipc";

WindowRequest control_request(ControlRequest control, WindowId window)
{
    using C = ControlRequest;
    return std::visit(
        [&](auto& r) -> WindowRequest {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, C::UpdateFramebufferViews>) {
                return request::UpdateFramebufferViews{window, std::move(r.updates)};
            } else if constexpr (std::is_same_v<T, C::ToggleMaximize>) {
                return request::ToggleMaximize{window};
            } else if constexpr (std::is_same_v<T, C::StartDragging>) {
                return request::StartDragging{window};
            } else if constexpr (std::is_same_v<T, C::Close>) {
                return request::Close{window};
            } else if constexpr (std::is_same_v<T, C::Minimize>) {
                return request::Minimize{window};
            } else if constexpr (std::is_same_v<T, C::Shortcut>) {
                return request::Shortcut{r.ctrl, r.shift, r.meta, r.alt, std::move(r.code)};
            } else if constexpr (std::is_same_v<T, C::SetMinSize>) {
                return request::SetMinSize{window, r.width, r.height};
            } else if constexpr (std::is_same_v<T, C::SetSize>) {
                return request::SetSize{window, r.width, r.height};
            } else {
                static_assert(std::is_same_v<T, C::StaleSnapshot>);
                return request::StaleSnapshot{window};
            }
        },
        control.value);
}
} // namespace

void WindowHandle::post(WindowRequest request) const
{
    auto r = proxy_->send_event(WindowPacket::make(std::move(request)));
    if (!r) DRAVEL_ERROR(kHandleTarget, "failed to send packet to window manager event loop: {}", kClosedEventLoop);
}

dravel_async::OneshotReceiver<dravel_error::Result<WindowId>> WindowHandle::create_window(
    WindowAttributes attributes) const
{
    auto channel = dravel_async::oneshot<dravel_error::Result<WindowId>>();
    post(request::CreateWindow{std::move(attributes), std::move(channel.first)});
    return std::move(channel.second);
}

dravel_error::Result<void> WindowHandle::send_main_event(std::optional<WindowId> window,
                                                         const MainEventPayload& payload) const
{
    post(request::SendIpc{window, dravel_json::to_value(payload)});
    return {};
}

dravel_error::Result<IPCMessage> read_envelope(std::string_view text)
{
    return dravel_json::from_text<IPCMessage>(text);
}

void handle_page_message(std::string_view text, WindowId window, const WindowHandle& handle)
{
    if (text.size() > kMaxPageMessageBytes) {
        DRAVEL_ERROR(kIpcTarget, "Failed to parse IPC request: message of {} bytes is larger than {} bytes",
                     text.size(), kMaxPageMessageBytes);
        return;
    }
    auto envelope = read_envelope(text);
    if (!envelope) {
        DRAVEL_ERROR(kIpcTarget, "Failed to parse IPC request: {}", envelope.error().display());
        return;
    }
    if (auto* control = std::get_if<IPCMessage::Control>(&envelope->value)) {
        auto r = handle.proxy()->send_event(WindowPacket::make(control_request(std::move(control->message), window)));
        if (!r) DRAVEL_ERROR(kIpcTarget, "Failed to forward IPC request: {}", kClosedEventLoop);
        return;
    }
    auto& ipc = std::get<IPCMessage::IPC>(envelope->value);
    auto command = dravel_json::from_value<dravel_store::GenericCommand>(ipc.message.value,
                                                                         dravel_json::Road::Buffered);
    if (!command) {
        DRAVEL_ERROR(kIpcTarget, "Failed to parse IPC message: {}", command.error().display());
        return;
    }
    auto events = handle.ipc_events();
    auto sent = events.send(IpcEvent{std::move(*command), window});
    if (!sent) DRAVEL_ERROR(kIpcTarget, "Failed to send IPC message: {}", "channel closed");
}

} // namespace dravel_window
