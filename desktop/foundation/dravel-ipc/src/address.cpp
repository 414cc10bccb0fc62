#include "dravel_ipc/address.hpp"

#include <cstdlib>
#include <sys/stat.h>
#include <sys/un.h>

#include <fmt/format.h>

#include <dravel_execution_scope/execution_scope.hpp>

namespace dravel::ipc {

namespace fs = std::filesystem;
using dravel_error::Result;

namespace {

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string lossy_utf8(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= in.size();
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
        if (ok && len > 1) {
            std::uint32_t cp = c & (0xFF >> (len + 1));
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
            const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= min[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

Result<ChannelId> parse_channel_id(std::string_view text)
{
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return dravel_error::fail("cannot parse integer from empty string");
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return dravel_error::fail("invalid digit found in string");
    }
    for (char c : text) {
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFull) return dravel_error::fail("number too large to fit in target type");
    }
    return static_cast<ChannelId>(v);
}

Result<std::string> checked_socket_path(const fs::path& path)
{
    const std::string s = path.string();
    if (s.size() >= sizeof(sockaddr_un{}.sun_path)) {
        return dravel_error::fail(fmt::format("socket path is too long ({} bytes): {}", s.size(),
                                              dravel_error::quoted_path(path)));
    }
    return s;
}

} // namespace

IpcAddress IpcAddress::file_path(fs::path path)
{
    IpcAddress a;
    a.kind_ = Kind::FilePath;
    a.path_ = std::move(path);
    return a;
}

IpcAddress IpcAddress::namespaced(std::string name, std::optional<fs::path> folder)
{
    IpcAddress a;
    a.kind_ = Kind::Namespaced;
    a.name_ = std::move(name);
    if (folder) a.path_ = std::move(*folder);
    return a;
}

std::string IpcAddress::display() const
{
    return kind_ == Kind::Namespaced ? name_ : lossy_utf8(path_.native());
}

fs::path default_ipc_folder()
{
    fs::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::path(home) / ".local" / "share";
    }
    return base / "dravel" / "ipc";
}

Result<std::string> IpcAddress::to_socket_name() const
{
    if (kind_ == Kind::Namespaced) {
        if (name_.empty() || name_.find('/') != std::string::npos || name_ == "." || name_ == "..") {
            return dravel_error::fail(fmt::format("not a valid socket name: {}", dravel_error::quoted(name_)));
        }
        return checked_socket_path((path_.empty() ? default_ipc_folder() : path_) / name_);
    }
    // Only a socket, or a path where one can be made, names an endpoint.
    struct stat st {};
    if (!path_.is_absolute() || (::stat(path_.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode))) {
        return dravel_error::fail("not a named pipe path");
    }
    return checked_socket_path(path_);
}

Result<IpcAddress> main_socket_name(const fs::path& ipc_dir)
{
    const auto scope = dravel_execution_scope::name(dravel_execution_scope::current());
    return IpcAddress::namespaced(fmt::format("{}-dravel_main.sock", scope), ipc_dir);
}

std::string IpcPort::to_string() const
{
    return fmt::format("{}:::{}:::{}", address.kind() == IpcAddress::Kind::FilePath ? "F" : "N", address.display(),
                       channel_id);
}

Result<IpcPort> IpcPort::parse(std::string_view text)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(":::");
        if (at == std::string_view::npos) {
            parts.push_back(text);
            break;
        }
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + 3);
    }
    if (parts.size() != 3) return dravel_error::fail("Invalid IPC port format");
    auto id = parse_channel_id(parts[2]);
    if (!id) return dravel_error::fail(id.error());
    IpcAddress address = parts[0] == "F" ? IpcAddress::file_path(fs::path(std::string(parts[1])))
                                         : IpcAddress::namespaced(std::string(parts[1]));
    return IpcPort{std::move(address), *id};
}

} // namespace dravel::ipc
