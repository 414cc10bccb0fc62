#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <dravel_error/error.hpp>

namespace dravel::ipc {

// Identifies one service's channel on the main endpoint; 0 is what an
// external client (a second launch) registers with.
using ChannelId = std::uint32_t;

// Where an endpoint lives. A namespaced name is a socket file in the
// per-user IPC folder; a file path names a socket file directly.
class IpcAddress {
public:
    enum class Kind : std::uint8_t { FilePath, Namespaced };

    static IpcAddress file_path(std::filesystem::path path);
    // `folder` is the IPC folder that holds the name; without one the
    // per-user default folder is used ($XDG_DATA_HOME/dravel/ipc).
    static IpcAddress namespaced(std::string name, std::optional<std::filesystem::path> folder = std::nullopt);

    Kind kind() const { return kind_; }
    const std::filesystem::path& path() const { return path_; }
    const std::string& name() const { return name_; }

    // The name, or the path as text (invalid UTF-8 replaced by U+FFFD).
    std::string display() const;

    // The socket file to listen on or connect to.
    dravel_error::Result<std::string> to_socket_name() const;

    // The folder of a namespaced address is where this machine keeps the
    // name, not part of the name: two addresses with one name are equal.
    friend bool operator==(const IpcAddress& a, const IpcAddress& b)
    {
        if (a.kind_ != b.kind_) return false;
        return a.kind_ == Kind::Namespaced ? a.name_ == b.name_ : a.path_ == b.path_;
    }

private:
    Kind kind_ = Kind::Namespaced;
    std::filesystem::path path_;  // FilePath: the path; Namespaced: the folder, when given
    std::string name_;
};

// The per-user folder of namespaced endpoints when an address names none.
std::filesystem::path default_ipc_folder();

// "<scope>-dravel_main.sock" in `ipc_dir`.
dravel_error::Result<IpcAddress> main_socket_name(const std::filesystem::path& ipc_dir);

// What a service process receives after --ipc: "N:::<name>:::<channel id>".
struct IpcPort {
    IpcAddress address;
    ChannelId channel_id = 0;

    // A real constructor rather than aggregate initialisation: g++ 12
    // mishandles aggregate temporaries in co_await expressions.
    IpcPort() = default;
    IpcPort(IpcAddress address_, ChannelId channel_id_) : address(std::move(address_)), channel_id(channel_id_) {}

    std::string to_string() const;
    static dravel_error::Result<IpcPort> parse(std::string_view text);

    friend bool operator==(const IpcPort&, const IpcPort&) = default;
};

} // namespace dravel::ipc
