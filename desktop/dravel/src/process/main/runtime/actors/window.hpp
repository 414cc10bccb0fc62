#pragma once

// The window actor: the one owner of the application's windows and the one
// road from the pages to the command channel. It creates the main, recorder
// and teleprompter windows, keeps the main window hidden while the recorder
// shows or somebody holds the invisibility lock, turns window events into
// commands, and gives every window a store forwarder that keeps its page's
// replica of the store current.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <dravel_async/sync.hpp>
#include <dravel_error/error.hpp>
#include <dravel_store_engine/manager.hpp>
#include <dravel_window/handle.hpp>

#include "process/main/runtime/channels.hpp"
#include "process/main/ui_target.hpp"

namespace dravel::process::main::runtime::actors::window {

using dravel_window::WindowId;
template <class T>
using Awaitable = boost::asio::awaitable<T>;

inline constexpr std::size_t kMailboxCapacity = 8;
inline constexpr std::size_t kEventCapacity = 32;

enum class RecorderPreview : std::uint8_t { Camera = 0, Microphone = 1, Neither = 2 };

// Absent (no layout) or {has_script, preview}: the key of the recorder's
// size and position tables and of the remembered placements.
struct RecorderWindowLayout {
    std::optional<bool> has_script;
    RecorderPreview preview = RecorderPreview::Neither;
    friend auto operator<=>(const RecorderWindowLayout&, const RecorderWindowLayout&) = default;
};

using WindowIdReply = dravel_async::OneshotSender<WindowId>;
using Ack = dravel_async::OneshotSender<bool>;

namespace request {
struct CreateMainWindow { WindowIdReply reply; };
struct ActivateMainWindow {};
struct CreateRecorderWindow { RecorderWindowLayout layout; WindowIdReply reply; };
struct CloseRecorderWindow {};
struct CreateTeleprompterWindow { WindowIdReply reply; };
struct CloseTeleprompterWindow {};
struct SetTeleprompterTransparency { std::optional<double> transparency; };
struct Exit {};
struct OpenDevtools {};
struct SendAudioStats { WindowId window = 0; std::string source_id; float peak = 0; };
struct AcquireMainWindowInvisibilityLock { Ack reply; };
struct ReleaseMainWindowInvisibilityLock {};
struct UpdateAppMenu { std::vector<dravel_window::MenuItem> items; };
struct ShowContextMenu { WindowId window = 0; std::vector<dravel_window::MenuItem> items; };
struct ShowMenu { WindowId window = 0; };
} // namespace request

using WindowActorRequest =
    std::variant<request::CreateMainWindow, request::ActivateMainWindow, request::CreateRecorderWindow,
                 request::CloseRecorderWindow, request::CreateTeleprompterWindow, request::CloseTeleprompterWindow,
                 request::SetTeleprompterTransparency, request::Exit, request::OpenDevtools,
                 request::SendAudioStats, request::AcquireMainWindowInvisibilityLock,
                 request::ReleaseMainWindowInvisibilityLock, request::UpdateAppMenu, request::ShowContextMenu,
                 request::ShowMenu>;

namespace event {
struct MenuItemClicked { std::string id; };
struct WindowClosed { WindowId window = 0; };
struct StaleSnapshot { WindowId window = 0; };
} // namespace event
using WindowActorEvent = std::variant<event::MenuItemClicked, event::WindowClosed, event::StaleSnapshot>;

class MainWindowInvisibilityLock;

// Cheap to clone; dropping a clone never stops the actor.
class WindowActorHandle {
public:
    WindowActorHandle(dravel_async::Sender<WindowActorRequest> requests,
                      dravel_async::BroadcastSender<WindowActorEvent> events, dravel_async::ShutdownSignal signal,
                      boost::asio::any_io_executor executor)
        : requests_(std::move(requests)), events_(std::move(events)), signal_(std::move(signal)),
          executor_(std::move(executor))
    {
    }

    // Each waits for room in the mailbox and fails only when it is closed.
    Awaitable<dravel_error::Result<WindowId>> create_main_window() const;
    Awaitable<dravel_error::Result<void>> activate_main_window() const;
    Awaitable<dravel_error::Result<WindowId>> create_recorder_window(RecorderWindowLayout layout) const;
    Awaitable<dravel_error::Result<void>> close_recorder_window() const;
    Awaitable<dravel_error::Result<WindowId>> create_teleprompter_window() const;
    Awaitable<dravel_error::Result<void>> close_teleprompter_window() const;
    Awaitable<dravel_error::Result<void>> set_teleprompter_transparency(std::optional<double> transparency) const;
    Awaitable<dravel_error::Result<void>> send_audio_stats(WindowId window, std::string source_id, float peak) const;
    Awaitable<dravel_error::Result<void>> exit() const;
    Awaitable<dravel_error::Result<void>> open_devtools() const;
    Awaitable<dravel_error::Result<MainWindowInvisibilityLock>> acquire_main_window_invisibility_lock() const;
    // The app menu of every window, a context menu over one window, and the
    // pop-up app menu over one window; the window system reports chosen items
    // by id (MenuItemClicked).
    Awaitable<dravel_error::Result<void>> update_app_menu(std::vector<dravel_window::MenuItem> items) const;
    Awaitable<dravel_error::Result<void>> show_context_menu(WindowId window, std::vector<dravel_window::MenuItem> items) const;
    Awaitable<dravel_error::Result<void>> show_menu(WindowId window) const;

    // Asks the loop to stop and waits until it has left it.
    static Awaitable<void> shutdown(WindowActorHandle handle);

    dravel_async::BroadcastReceiver<WindowActorEvent> subscribe() const { return events_.subscribe(); }

private:
    Awaitable<dravel_error::Result<void>> send(WindowActorRequest request) const;
    Awaitable<dravel_error::Result<WindowId>> ask_id(WindowActorRequest request,
                                                     dravel_async::OneshotReceiver<WindowId> answer) const;

    dravel_async::Sender<WindowActorRequest> requests_;
    dravel_async::BroadcastSender<WindowActorEvent> events_;
    dravel_async::ShutdownSignal signal_;
    boost::asio::any_io_executor executor_;
};

// Keeps the main window hidden while held; dropping it releases it once.
class MainWindowInvisibilityLock {
public:
    MainWindowInvisibilityLock(dravel_async::Sender<WindowActorRequest> requests,
                               boost::asio::any_io_executor executor)
        : requests_(std::move(requests)), executor_(std::move(executor))
    {
    }
    MainWindowInvisibilityLock() = default;
    MainWindowInvisibilityLock(MainWindowInvisibilityLock&&) noexcept = default;
    MainWindowInvisibilityLock& operator=(MainWindowInvisibilityLock&& other) noexcept;
    ~MainWindowInvisibilityLock() { release(); }

private:
    void release() noexcept;
    dravel_async::Sender<WindowActorRequest> requests_;
    boost::asio::any_io_executor executor_;
};

// Subscribes to both window-manager broadcasts before it returns, then runs
// the actor on the executor.
WindowActorHandle spawn(boost::asio::any_io_executor executor, dravel_window::WindowHandle window_handle,
                        CommandSender commands, dravel_store::manager::StoreManager store, ui_target::UiTarget ui);

// Creates the window through the window manager, sends its page the first
// store snapshot and starts its store forwarder.
Awaitable<dravel_error::Result<WindowId>> create_window(boost::asio::any_io_executor executor,
                                                        dravel_window::WindowAttributes attributes,
                                                        const dravel_window::WindowHandle& window_handle,
                                                        const dravel_store::manager::StoreManager& store,
                                                        const dravel_async::BroadcastSender<WindowActorEvent>& events);

// The attributes of each kind of window.
dravel_window::WindowAttributes main_window_attributes();
dravel_window::WindowAttributes teleprompter_window_attributes(std::optional<std::pair<std::int32_t, std::int32_t>> position,
                                                               std::optional<std::pair<std::uint32_t, std::uint32_t>> size,
                                                               std::optional<double> opacity);
dravel_window::WindowAttributes recorder_window_attributes(
    RecorderWindowLayout layout, std::optional<std::pair<std::int32_t, std::int32_t>> position,
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size);

} // namespace dravel::process::main::runtime::actors::window
