#pragma once

// The window manager's vocabulary and the handle through which the rest of the
// main process asks it for things.
//
// Every window lives on the thread that runs the window manager's event loop.
// Everybody else posts a `WindowPacket` through the loop's proxy and goes on;
// the manager carries the request out when the loop next turns. What the
// windows report comes back on two broadcasts: the commands their pages sent
// (`IpcEvent`) and the window events (`WindowEvent`).
//
// A window manager is any event loop that implements `EventLoopProxy` and
// answers the requests below: the desktop one, the one that opens no window,
// and the headless one that tests drive.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <dravel_async/sync.hpp>
#include <dravel_error/error.hpp>
#include <dravel_json/json.hpp>
#include <dravel_store/commands.hpp>
#include <dravel_window/generated/page.hpp>
#include <dravel_window/menu.hpp>

namespace dravel_window {

// Ids are handed out from 1; 0 never names a window.
using WindowId = std::uint32_t;

inline constexpr std::size_t kEventBroadcastCapacity = 128;

struct LogicalSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// Where a new window goes on the primary display (40-pixel margin for the
// corners); an explicit position outside every display is moved to its centre.
struct WindowPosition {
    enum class Kind : std::uint8_t { None, TopLeft, TopRight, BottomLeft, BottomRight, Center, TopCenter, Explicit };
    Kind kind = Kind::None;
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};

struct WindowAttributes {
    std::optional<double> opacity;
    // Set to 24.0 by the recorder window; window creation does not read it.
    std::optional<double> corner_radius;
    std::optional<std::string> title;
    // Fills the page's "###ROOT###".
    std::optional<std::string> root;
    // What the web view loads: a folder served through the app scheme, or a URL.
    std::variant<std::filesystem::path, std::string> content;
    std::optional<LogicalSize> min_size;
    std::optional<LogicalSize> size;
    WindowPosition position;
    bool decorations_hidden = false;
    bool always_on_top = false;
    bool maximizable = true;
    bool resizable = true;
    bool excluded_from_capture = false;
    bool recorder = false;
    bool transparent = false;
};

// A video framebuffer the compositor draws from.
// NV12 has two planes (luma, then interleaved U and V at half size); BGRA
// and RGBA one.
enum class FramebufferFormat : std::uint8_t { Bgra = 0, Rgba = 1, Nv12 = 2 };

struct FramebufferPlane {
    const std::byte* data = nullptr;
    std::size_t size = 0;
    std::uint32_t bytes_per_row = 0;
};

class Framebuffer {
public:
    virtual ~Framebuffer() = default;
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    virtual FramebufferFormat format() const { return FramebufferFormat::Bgra; }
    // Fills `out` and gives the number of planes; the bytes stay valid while
    // the framebuffer lives. None: a frame without pixels to show.
    virtual std::size_t planes(std::array<FramebufferPlane, 3>& out) const { return 0; }
};
using SharedFramebuffer = std::shared_ptr<const Framebuffer>;

namespace request {
struct CreateWindow {
    WindowAttributes attributes;
    dravel_async::OneshotSender<dravel_error::Result<WindowId>> reply;
};
struct UpdateFramebufferViews {
    WindowId window = 0;
    std::vector<FramebufferView> views;
};
struct UpdateFramebuffers {
    std::vector<std::pair<std::string, SharedFramebuffer>> framebuffers;
};
struct ToggleMaximize { WindowId window = 0; };
struct StartDragging { WindowId window = 0; };
struct CheckOpenWindows {};
struct Show { WindowId window = 0; };
struct Hide { WindowId window = 0; };
struct Close { WindowId window = 0; };
struct Minimize { WindowId window = 0; };
struct SetMinSize { WindowId window = 0; std::int32_t width = 0; std::int32_t height = 0; };
struct SetSize { WindowId window = 0; std::int32_t width = 0; std::int32_t height = 0; };
struct SetTransparency { WindowId window = 0; std::optional<double> transparency; };
struct Shortcut { bool ctrl = false; bool shift = false; bool meta = false; bool alt = false; std::string code; };
struct Exit {};
struct Activate { WindowId window = 0; };
struct StaleSnapshot { WindowId window = 0; };
// A page event: to one window, or to every window when none is named.
struct SendIpc {
    std::optional<WindowId> window;
    dravel_json::Value message;
};
struct UpdateAppMenu { std::vector<MenuItem> items; };
struct ShowContextMenu { std::vector<MenuItem> items; WindowId window = 0; };
struct ShowMenu { WindowId window = 0; };
// Posted by the web-view scaling watcher a while after a resize.
struct CheckScaling { WindowId window = 0; };
// Posted when a page lays itself out for the wrong width.
struct ResizeWorkaround { WindowId window = 0; };
} // namespace request

using WindowRequest =
    std::variant<request::CreateWindow, request::UpdateFramebufferViews, request::UpdateFramebuffers,
                 request::ToggleMaximize, request::StartDragging, request::CheckOpenWindows, request::Show,
                 request::Hide, request::Close, request::Minimize, request::SetMinSize, request::SetSize,
                 request::SetTransparency, request::Shortcut, request::Exit, request::Activate,
                 request::StaleSnapshot, request::SendIpc, request::UpdateAppMenu, request::ShowContextMenu,
                 request::ShowMenu, request::CheckScaling, request::ResizeWorkaround>;

struct WindowPacket {
    WindowRequest request;
    std::chrono::steady_clock::time_point created_at;

    static WindowPacket make(WindowRequest request)
    {
        return WindowPacket{std::move(request), std::chrono::steady_clock::now()};
    }
};

// The error of a post into an event loop that has ended.
inline constexpr const char* kClosedEventLoop = "Tried to wake up a closed `EventLoop`";

// Queues packets for the event loop's thread and wakes it. Safe from any
// thread; never blocks. A loop that has ended hands the packet back.
class EventLoopProxy {
public:
    virtual ~EventLoopProxy() = default;
    virtual tl::expected<void, WindowPacket> send_event(WindowPacket packet) = 0;
};

// A command a page sent, with the window that shows the page.
struct IpcEvent {
    dravel_store::GenericCommand command;
    std::optional<WindowId> window;
};

namespace event {
struct FileOpened { std::filesystem::path path; };
struct DeepLinkOpened { std::string url; };
struct CloseRequested { WindowId window = 0; };
struct CriticalError { std::shared_ptr<const dravel_error::Error> error; };
struct MenuItemClicked { std::string id; };
struct Moved { WindowId window = 0; std::int32_t x = 0; std::int32_t y = 0; };
struct Resized { WindowId window = 0; std::uint32_t width = 0; std::uint32_t height = 0; };
struct VisibilityChanged { WindowId window = 0; bool visible = false; };
struct Closed { WindowId window = 0; };
struct StaleSnapshotRequested { WindowId window = 0; };
} // namespace event

using WindowEvent = std::variant<event::FileOpened, event::DeepLinkOpened, event::CloseRequested, event::CriticalError,
                                 event::MenuItemClicked, event::Moved, event::Resized, event::VisibilityChanged,
                                 event::Closed, event::StaleSnapshotRequested>;

// The main process's handle on the window manager. Cheap to clone; every
// operation only posts a request (create_window waits for its reply through
// the receiver it gives back). A post into an ended loop is logged and
// dropped: "failed to send packet to window manager event loop: ...".
class WindowHandle {
public:
    WindowHandle(std::shared_ptr<EventLoopProxy> proxy, dravel_async::BroadcastSender<IpcEvent> ipc_events,
                 dravel_async::BroadcastSender<WindowEvent> window_events)
        : proxy_(std::move(proxy)), ipc_events_(std::move(ipc_events)), window_events_(std::move(window_events))
    {
    }

    void post(WindowRequest request) const;

    // Posts the creation; the receiver yields the new id or the creation
    // error, or nothing when the packet was dropped unhandled.
    dravel_async::OneshotReceiver<dravel_error::Result<WindowId>> create_window(WindowAttributes attributes) const;

    void show(WindowId window) const { post(request::Show{window}); }
    void hide(WindowId window) const { post(request::Hide{window}); }
    void close(WindowId window) const { post(request::Close{window}); }
    void activate(WindowId window) const { post(request::Activate{window}); }
    void check_open_windows() const { post(request::CheckOpenWindows{}); }
    void exit() const { post(request::Exit{}); }
    void set_transparency(WindowId window, std::optional<double> transparency) const
    {
        post(request::SetTransparency{window, transparency});
    }
    void update_app_menu(std::vector<MenuItem> items) const { post(request::UpdateAppMenu{std::move(items)}); }
    void show_context_menu(std::vector<MenuItem> items, WindowId window) const
    {
        post(request::ShowContextMenu{std::move(items), window});
    }
    void show_menu(WindowId window) const { post(request::ShowMenu{window}); }
    // Writes the payload as a value tree and posts it for the page(s).
    dravel_error::Result<void> send_main_event(std::optional<WindowId> window, const MainEventPayload& payload) const;

    const dravel_async::BroadcastSender<IpcEvent>& ipc_events() const { return ipc_events_; }
    const dravel_async::BroadcastSender<WindowEvent>& window_events() const { return window_events_; }
    const std::shared_ptr<EventLoopProxy>& proxy() const { return proxy_; }

private:
    std::shared_ptr<EventLoopProxy> proxy_;
    dravel_async::BroadcastSender<IpcEvent> ipc_events_;
    dravel_async::BroadcastSender<WindowEvent> window_events_;
};

// Page messages above this size are refused unread.
inline constexpr std::size_t kMaxPageMessageBytes = 16u << 20;

// What a page posted, handled as every window manager does it: a control
// request becomes a window request for the posting window; a command is
// published on the IPC-event broadcast with the window's id. Failures are
// logged (target dravel_window::ipc) and the message dropped.
void handle_page_message(std::string_view text, WindowId window, const WindowHandle& handle);

// The envelope alone (exposed for tests and tools).
dravel_error::Result<IPCMessage> read_envelope(std::string_view text);

} // namespace dravel_window
