#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <dravel_error/error.hpp>
#include <dravel_json/json.hpp>
#include <dravel_ipc/address.hpp>

namespace dravel::ipc {

// From a client (a service process or a second launch) to the main instance.
struct ClientFrame {
    enum class Kind : std::uint8_t { Register, Ready, Payload };
    Kind kind = Kind::Ready;
    ChannelId channel_id = 0;    // Register
    dravel_json::Value payload;  // Payload: a value tree (members sorted)

    static ClientFrame make_register(ChannelId id) { return {Kind::Register, id, {}}; }
    static ClientFrame ready() { return {Kind::Ready, 0, {}}; }
    static ClientFrame make_payload(dravel_json::Value v) { return {Kind::Payload, 0, std::move(v)}; }

    // The variant name alone; the content is never printed.
    std::string_view debug_name() const;
    friend bool operator==(const ClientFrame&, const ClientFrame&) = default;
};

// From the main instance to a service process.
struct MainFrame {
    enum class Kind : std::uint8_t { Args, Payload, Exit };
    Kind kind = Kind::Exit;
    dravel_json::Value content;  // Args and Payload

    static MainFrame args(dravel_json::Value v) { return {Kind::Args, std::move(v)}; }
    static MainFrame make_payload(dravel_json::Value v) { return {Kind::Payload, std::move(v)}; }
    static MainFrame exit() { return {Kind::Exit, {}}; }

    std::string_view debug_name() const;
    friend bool operator==(const MainFrame&, const MainFrame&) = default;
};

// Compact JSON of an envelope, appended to `out`.
void write_client_frame(const ClientFrame& frame, std::string& out);
void write_main_frame(const MainFrame& frame, std::string& out);

// Reads one envelope from a frame body; only whitespace may follow it.
dravel_error::Result<ClientFrame> read_client_frame(std::string_view body);
dravel_error::Result<MainFrame> read_main_frame(std::string_view body);

// A request of a second launch to the running instance.
struct IpcExternalMessage {
    enum class Kind : std::uint8_t { RequestOpenProject, RequestOpenDeepLink };
    Kind kind = Kind::RequestOpenProject;
    std::string text;  // project_path or deep_link

    static IpcExternalMessage open_project(std::string path) { return {Kind::RequestOpenProject, std::move(path)}; }
    static IpcExternalMessage open_deep_link(std::string link) { return {Kind::RequestOpenDeepLink, std::move(link)}; }

    dravel_json::Value to_value() const;
    static dravel_error::Result<IpcExternalMessage> from_value(dravel_json::Value value);

    friend bool operator==(const IpcExternalMessage&, const IpcExternalMessage&) = default;
};

// Deepest nesting of arrays and objects a frame body may hold, the
// envelope's own object counted.
inline constexpr int kMaxEnvelopeDepth = 127;

} // namespace dravel::ipc
