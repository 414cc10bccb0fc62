#include <dravel_capture/permission.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <dravel_log/log.hpp>

namespace dravel_capture::permission {

namespace {
constexpr const char* kTarget = "dravel_capture::permission";

std::optional<std::string> env(const char* name)
{
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}
} // namespace

Places Places::system()
{
    Places p;
    p.display = env("DISPLAY");
    if (auto server = env("PULSE_SERVER")) {
        if (server->rfind("unix:", 0) == 0) p.pulse_socket = server->substr(5);
    } else if (auto runtime = env("XDG_RUNTIME_DIR")) {
        p.pulse_socket = std::filesystem::path(*runtime) / "pulse" / "native";
    }
    return p;
}

bool check_camera_permission(const Places& places)
{
    std::error_code ec;
    bool any = false;
    for (const auto& entry : std::filesystem::directory_iterator(places.dev_dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("video", 0) != 0) continue;
        any = true;
        if (::access(entry.path().c_str(), R_OK | W_OK) == 0) return true;
    }
    if (any) DRAVEL_INFO(kTarget, "Camera devices exist, but none can be opened by this user");
    return !any;
}

bool check_microphone_permission(const Places& places)
{
    if (!places.pulse_socket) return true;
    const std::string path = places.pulse_socket->string();
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return true;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int err = errno;
    ::close(fd);
    if (rc == 0 || (err != EACCES && err != EPERM)) return true;
    DRAVEL_INFO(kTarget, "The sound server refuses this user: {}", std::strerror(err));
    return false;
}

bool check_screen_capture_permission(const Places& places) { return places.display.has_value(); }

} // namespace dravel_capture::permission
