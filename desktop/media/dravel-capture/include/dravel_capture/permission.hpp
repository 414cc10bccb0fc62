#pragma once

// What this system can tell about access to capture devices. Linux has no
// per-application capture permission: the X server lets every client that can
// connect read the screen, the sound server serves every client of its user,
// and cameras are device nodes guarded by their file modes. So each check
// answers whether access is possible now for this user.

#include <filesystem>
#include <optional>
#include <string>

namespace dravel_capture::permission {

// Where the checks look; the defaults are the system's own places.
struct Places {
    std::filesystem::path dev_dir = "/dev";
    // $DISPLAY.
    std::optional<std::string> display;
    // The PulseAudio socket: $PULSE_SERVER ("unix:" paths only) or
    // $XDG_RUNTIME_DIR/pulse/native.
    std::optional<std::filesystem::path> pulse_socket;

    static Places system();
};

// True when no camera device exists (nothing to refuse) or at least one of
// the /dev/video* nodes can be opened for reading and writing.
bool check_camera_permission(const Places& places);
// False only when the sound server's socket exists and refuses this user.
bool check_microphone_permission(const Places& places);
// True when a display is named: X11 gives every client that can connect
// the screen's contents.
bool check_screen_capture_permission(const Places& places);

} // namespace dravel_capture::permission
