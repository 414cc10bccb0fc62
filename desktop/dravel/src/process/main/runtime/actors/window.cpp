#include "process/main/runtime/actors/window.hpp"

#include <map>

#include <dravel_async/asio.hpp>
#include <dravel_error_reporting/error_reporting.hpp>
#include <dravel_json/codec.hpp>
#include <dravel_log/log.hpp>

#include "process/main/runtime/redact.hpp"

namespace dravel::process::main::runtime::actors::window {

namespace {

constexpr const char* kTarget = "dravel::process::main::runtime::actors::window";

using dravel_error::Result;
using dravel_store::manager::StoreUpdate;
using K = dravel_store::CommandKind;
namespace wm = dravel_window;

using Point = std::pair<std::int32_t, std::int32_t>;
using Extent = std::pair<std::uint32_t, std::uint32_t>;

dravel_error::Error closed_error() { return dravel_error::Error("channel closed"); }

} // namespace

// ---- handle ---------------------------------------------------------------

Awaitable<Result<void>> WindowActorHandle::send(WindowActorRequest request) const
{
    auto tx = requests_;
    auto r = co_await dravel_async::send(tx, std::move(request));
    if (!r) co_return dravel_error::fail(closed_error());
    co_return Result<void>{};
}

Awaitable<Result<WindowId>> WindowActorHandle::ask_id(WindowActorRequest request,
                                                      dravel_async::OneshotReceiver<WindowId> answer) const
{
    auto sent = co_await send(std::move(request));
    if (!sent) co_return dravel_error::fail(std::move(sent.error()));
    auto id = co_await dravel_async::recv(answer);
    if (!id) co_return dravel_error::fail(closed_error());
    co_return *id;
}

Awaitable<Result<WindowId>> WindowActorHandle::create_main_window() const
{
    auto channel = dravel_async::oneshot<WindowId>();
    request::CreateMainWindow r{std::move(channel.first)};
    co_return co_await ask_id(std::move(r), std::move(channel.second));
}

Awaitable<Result<void>> WindowActorHandle::activate_main_window() const
{
    co_return co_await send(WindowActorRequest(std::in_place_type<request::ActivateMainWindow>));
}

Awaitable<Result<WindowId>> WindowActorHandle::create_recorder_window(RecorderWindowLayout layout) const
{
    auto channel = dravel_async::oneshot<WindowId>();
    request::CreateRecorderWindow r{layout, std::move(channel.first)};
    co_return co_await ask_id(std::move(r), std::move(channel.second));
}

Awaitable<Result<void>> WindowActorHandle::close_recorder_window() const
{
    co_return co_await send(WindowActorRequest(std::in_place_type<request::CloseRecorderWindow>));
}

Awaitable<Result<WindowId>> WindowActorHandle::create_teleprompter_window() const
{
    auto channel = dravel_async::oneshot<WindowId>();
    request::CreateTeleprompterWindow r{std::move(channel.first)};
    co_return co_await ask_id(std::move(r), std::move(channel.second));
}

Awaitable<Result<void>> WindowActorHandle::close_teleprompter_window() const
{
    co_return co_await send(WindowActorRequest(std::in_place_type<request::CloseTeleprompterWindow>));
}

Awaitable<Result<void>> WindowActorHandle::set_teleprompter_transparency(std::optional<double> transparency) const
{
    request::SetTeleprompterTransparency r{transparency};
    co_return co_await send(std::move(r));
}

Awaitable<Result<void>> WindowActorHandle::send_audio_stats(WindowId window, std::string source_id, float peak) const
{
    request::SendAudioStats r{window, std::move(source_id), peak};
    co_return co_await send(std::move(r));
}

Awaitable<Result<void>> WindowActorHandle::update_app_menu(std::vector<dravel_window::MenuItem> items) const
{
    co_return co_await send(WindowActorRequest(request::UpdateAppMenu{std::move(items)}));
}

Awaitable<Result<void>> WindowActorHandle::show_context_menu(WindowId window, std::vector<dravel_window::MenuItem> items) const
{
    co_return co_await send(WindowActorRequest(request::ShowContextMenu{window, std::move(items)}));
}

Awaitable<Result<void>> WindowActorHandle::show_menu(WindowId window) const
{
    co_return co_await send(WindowActorRequest(request::ShowMenu{window}));
}

Awaitable<Result<void>> WindowActorHandle::exit() const { co_return co_await send(WindowActorRequest(std::in_place_type<request::Exit>)); }

Awaitable<Result<void>> WindowActorHandle::open_devtools() const { co_return co_await send(WindowActorRequest(std::in_place_type<request::OpenDevtools>)); }

Awaitable<Result<MainWindowInvisibilityLock>> WindowActorHandle::acquire_main_window_invisibility_lock() const
{
    auto channel = dravel_async::oneshot<bool>();
    request::AcquireMainWindowInvisibilityLock r{std::move(channel.first)};
    auto sent = co_await send(std::move(r));
    if (!sent) co_return dravel_error::fail(std::move(sent.error()));
    auto ack = co_await dravel_async::recv(channel.second);
    if (!ack) co_return dravel_error::fail(closed_error());
    co_return MainWindowInvisibilityLock(requests_, executor_);
}

Awaitable<void> WindowActorHandle::shutdown(WindowActorHandle handle)
{
    handle.signal_.request();
    co_await dravel_async::wait_completed(handle.signal_);
}

MainWindowInvisibilityLock& MainWindowInvisibilityLock::operator=(MainWindowInvisibilityLock&& other) noexcept
{
    if (this != &other) {
        release();
        requests_ = std::move(other.requests_);
        executor_ = std::move(other.executor_);
    }
    return *this;
}

void MainWindowInvisibilityLock::release() noexcept
{
    if (!requests_) return;
    dravel_async::spawn_detached(executor_, [](dravel_async::Sender<WindowActorRequest> tx) -> Awaitable<void> {
        WindowActorRequest release(std::in_place_type<request::ReleaseMainWindowInvisibilityLock>);
        auto r = co_await dravel_async::send(tx, std::move(release));
        if (!r) DRAVEL_ERROR(kTarget, "Failed to release main window invisibility lock: {}", "channel closed");
    }(std::move(requests_)));
}

// ---- window options -------------------------------------------------------

wm::WindowAttributes main_window_attributes()
{
    wm::WindowAttributes a;
    a.root = "main";
    a.min_size = wm::LogicalSize{600, 600};
    a.size = wm::LogicalSize{1200, 800};
    return a;
}

wm::WindowAttributes recorder_window_attributes(RecorderWindowLayout layout, std::optional<Point> position,
                                                std::optional<Extent> size)
{
    wm::WindowAttributes a;
    a.root = "recorder";
    a.corner_radius = 24.0;
    a.recorder = true;
    a.min_size = wm::LogicalSize{250, 50};
    if (size) {
        a.size = wm::LogicalSize{static_cast<double>(size->first), static_cast<double>(size->second)};
    } else if (!layout.has_script) {
        a.size = wm::LogicalSize{1000, 700};
    } else {
        // 48 lies below the minimum height of 50 on purpose: the bare recorder bar.
        static constexpr double kScript[3] = {350, 250, 250};
        static constexpr double kNoScript[3] = {250, 82, 48};
        const auto i = static_cast<std::size_t>(layout.preview);
        a.size = wm::LogicalSize{250, *layout.has_script ? kScript[i] : kNoScript[i]};
    }
    if (position) {
        a.position = {wm::WindowPosition::Kind::Explicit, position->first, position->second};
    } else if (!layout.has_script) {
        a.position.kind = wm::WindowPosition::Kind::TopCenter;
    } else {
        a.position.kind = wm::WindowPosition::Kind::TopRight;
    }
    a.always_on_top = true;
    a.maximizable = false;
    a.excluded_from_capture = true;
    a.transparent = true;
    return a;
}

wm::WindowAttributes teleprompter_window_attributes(std::optional<Point> position, std::optional<Extent> size,
                                                    std::optional<double> opacity)
{
    wm::WindowAttributes a;
    a.root = "teleprompter";
    a.opacity = opacity;
    a.min_size = wm::LogicalSize{200, 200};
    a.size = size ? wm::LogicalSize{static_cast<double>(size->first), static_cast<double>(size->second)}
                  : wm::LogicalSize{400, 400};
    if (position) {
        a.position = {wm::WindowPosition::Kind::Explicit, position->first, position->second};
    } else {
        a.position.kind = wm::WindowPosition::Kind::TopCenter;
    }
    a.always_on_top = true;
    a.excluded_from_capture = true;
    return a;
}

// ---- store forwarder --------------------------------------------------------

namespace {

// Sends the page every store change after `sequence`. A patch at or below
// what the page already holds (published while its snapshot was taken) is
// left out, so the page never sees a record twice.
struct Forwarder {
    WindowId window;
    wm::WindowHandle handle;
    dravel_store::view::StoreView view;
    std::uint32_t sequence;

    void send_snapshot(const char* failure)
    {
        dravel_store::Store snapshot = view.snapshot();
        sequence = snapshot.patch_sequence;
        auto r = handle.send_main_event(window, wm::MainEventPayload{wm::MainEventPayload::StoreSnapshot{std::move(snapshot)}});
        if (!r) DRAVEL_ERROR(kTarget, "{}{}", failure, r.error().display());
    }

    void send_patch(const dravel_store::manager::Records& records)
    {
        std::vector<dravel_store::GenericPatchRecord> fresh;
        for (const auto& record : records) {
            if (record.sequence > sequence) fresh.push_back(record);
        }
        if (fresh.empty()) return;
        sequence = fresh.back().sequence;
        auto r = handle.send_main_event(window, wm::MainEventPayload{wm::MainEventPayload::StorePatch{std::move(fresh)}});
        if (!r) DRAVEL_ERROR(kTarget, "Failed to send store patch event to the main actor: {}", r.error().display());
    }
};

Awaitable<void> forward_store_to_window(Forwarder f, dravel_async::BroadcastReceiver<StoreUpdate> updates,
                                        dravel_async::BroadcastReceiver<WindowActorEvent> events)
{
    bool listening = true;
    for (;;) {
        std::optional<tl::expected<StoreUpdate, dravel_async::BroadcastRecvError>> update;
        if (listening) {
            auto next = co_await dravel_async::select(updates, events);
            if (next.index() == 1) {
                auto e = std::get<1>(std::move(next));
                if (!e) {
                    // Closed only while the runtime ends; lagged events are lost.
                    if (e.error().is_closed()) listening = false;
                    continue;
                }
                if (const auto* closed = std::get_if<event::WindowClosed>(&*e); closed && closed->window == f.window) {
                    DRAVEL_DEBUG(kTarget, "Window closed: {}, exiting...", f.window);
                    co_return;
                }
                if (const auto* stale = std::get_if<event::StaleSnapshot>(&*e); stale && stale->window == f.window) {
                    DRAVEL_WARN(kTarget, "Received stale snapshot request for window {}, sending snapshot...", f.window);
                    f.send_snapshot("Failed to send store snapshot after lag to the main actor: ");
                }
                continue;
            }
            update.emplace(std::get<0>(std::move(next)));
        } else {
            update.emplace(co_await dravel_async::recv(updates));
        }
        if (!*update) {
            const auto& error = update->error();
            if (error.is_lagged()) {
                DRAVEL_WARN(kTarget, "Window actor lagged store updates: {}, resending snapshot...", error.missed);
                f.send_snapshot("Failed to send store snapshot after lag to the main actor: ");
                continue;
            }
            DRAVEL_ERROR(kTarget, "Failed to receive store update in window actor: {}", "channel closed");
            co_return;
        }
        if (const auto* patch = std::get_if<dravel_store::manager::PatchUpdate>(&**update)) {
            f.send_patch(*patch->records);
        } else {
            const auto& h = std::get<dravel_store::manager::HistoryUpdate>(**update);
            auto r = f.handle.send_main_event(
                f.window, wm::MainEventPayload{wm::MainEventPayload::HistoryUpdate{h.project_id, h.undo, h.redo}});
            if (!r) DRAVEL_ERROR(kTarget, "Failed to send history update event to the main actor: {}", r.error().display());
        }
    }
}

} // namespace

Awaitable<Result<WindowId>> create_window(boost::asio::any_io_executor executor, wm::WindowAttributes attributes,
                                          const wm::WindowHandle& window_handle,
                                          const dravel_store::manager::StoreManager& store,
                                          const dravel_async::BroadcastSender<WindowActorEvent>& events)
{
    auto answer = window_handle.create_window(std::move(attributes));
    auto reply = co_await dravel_async::recv(answer);
    if (!reply) co_return dravel_error::fail(closed_error());
    if (!*reply) co_return dravel_error::fail(std::move(reply->error()));
    const WindowId id = **reply;

    // Subscribed before the snapshot: nothing published after it is missed.
    auto updates = store.subscribe();
    Forwarder f{id, window_handle, store.view(), 0};
    dravel_store::Store snapshot = f.view.snapshot();
    f.sequence = snapshot.patch_sequence;
    auto sent = window_handle.send_main_event(id, wm::MainEventPayload{wm::MainEventPayload::StoreSnapshot{std::move(snapshot)}});
    if (!sent) co_return dravel_error::fail(std::move(sent.error()));
    auto window_events = events.subscribe();
    dravel_async::spawn_detached(executor, forward_store_to_window(std::move(f), std::move(updates), std::move(window_events)));
    co_return id;
}

// ---- the actor --------------------------------------------------------------

namespace {

struct WindowRecord {
    WindowId id = 0;
    Point position{0, 0};
    Extent size{0, 0};
    bool visible = true;
};

class WindowActor {
public:
    WindowActor(boost::asio::any_io_executor executor, wm::WindowHandle handle, CommandSender commands,
                dravel_store::manager::StoreManager store, ui_target::UiTarget ui,
                dravel_async::BroadcastSender<WindowActorEvent> events)
        : executor_(std::move(executor)), handle_(std::move(handle)), commands_(std::move(commands)),
          store_(std::move(store)), ui_(ui), events_(std::move(events))
    {
    }

    Awaitable<void> run(dravel_async::Receiver<WindowActorRequest> requests,
                        dravel_async::BroadcastReceiver<wm::WindowEvent> window_events,
                        dravel_async::BroadcastReceiver<wm::IpcEvent> page_commands,
                        dravel_async::ShutdownSignal signal)
    {
        for (;;) {
            auto next = co_await dravel_async::select(requests, window_events, page_commands, signal.requested);
            if (next.index() == 3) {
                DRAVEL_INFO(kTarget, "Window actor shutdown requested, exiting actor loop.");
                break;
            }
            if (next.index() == 0) {
                auto request = std::get<0>(std::move(next));
                if (!request) {
                    DRAVEL_ERROR(kTarget, "Window actor channel closed");
                    break;
                }
                auto r = co_await handle_request(std::move(*request));
                if (!r) {
                    DRAVEL_ERROR(kTarget, "Failed to handle window actor request: {}", r.error().display());
                    dravel_error_reporting::capture_error(r.error());
                }
            } else if (next.index() == 1) {
                auto e = std::get<1>(std::move(next));
                if (!e) {
                    if (e.error().is_closed()) {
                        DRAVEL_ERROR(kTarget, "Window manager event channel closed");
                        break;
                    }
                    DRAVEL_WARN(kTarget, "Window manager event channel lagged");
                    continue;
                }
                auto r = co_await handle_window_event(std::move(*e));
                if (!r) {
                    DRAVEL_ERROR(kTarget, "Failed to handle window manager event: {}", r.error().display());
                    dravel_error_reporting::capture_error(r.error());
                }
            } else {
                auto e = std::get<2>(std::move(next));
                if (!e) {
                    if (e.error().is_closed()) {
                        DRAVEL_ERROR(kTarget, "IPC event channel closed");
                        break;
                    }
                    DRAVEL_WARN(kTarget, "IPC event channel lagged");
                    continue;
                }
                auto r = co_await forward_page_command(std::move(*e));
                if (!r) {
                    DRAVEL_ERROR(kTarget, "Failed to handle IPC event: {}", r.error().display());
                    dravel_error_reporting::capture_error(r.error());
                }
            }
        }
        signal.complete();
    }

private:
    Awaitable<Result<void>> forward_page_command(wm::IpcEvent e)
    {
        if (e.window) e.command.source_window = *e.window;
        auto r = commands_.try_send(std::move(e.command));
        if (r) co_return Result<void>{};
        auto command = std::move(r.error().value);
        if (r.error().is_closed()) {
            DRAVEL_ERROR(kTarget, "Failed to send command to the main actor, command channel is closed: {}",
                         command_log_text(command));
            co_return dravel_error::fail("command channel closed");
        }
        DRAVEL_ERROR(kTarget, "Failed to send command to the main actor, command channel is busy: {}",
                     command_log_text(command));
        auto sent = co_await dravel_async::send(commands_, std::move(command));
        if (!sent) co_return dravel_error::fail("command channel closed");
        co_return Result<void>{};
    }

    Awaitable<Result<void>> send_command(dravel_store::CommandKind kind)
    {
        auto command = bare_command(std::move(kind));
        auto sent = co_await dravel_async::send(commands_, std::move(command));
        if (!sent) co_return dravel_error::fail("command channel closed");
        co_return Result<void>{};
    }

    Result<wm::WindowAttributes> with_content(wm::WindowAttributes a) const
    {
        auto location = ui_target::location(ui_);
        if (!location) return dravel_error::fail(std::move(location.error()));
        if (const auto* app = std::get_if<ui_target::AppLocation>(&*location)) {
            a.content = app->folder;
        } else {
            a.content = std::get<ui_target::UrlLocation>(*location).url;
        }
        return a;
    }

    Awaitable<Result<WindowId>> create(wm::WindowAttributes attributes)
    {
        auto a = with_content(std::move(attributes));
        if (!a) co_return dravel_error::fail(std::move(a.error()));
        co_return co_await create_window(executor_, std::move(*a), handle_, store_, events_);
    }

    template <class T>
    static Result<void> answer(dravel_async::OneshotSender<T>& reply, T value)
    {
        auto r = reply.send(std::move(value));
        if (!r) return dravel_error::fail(fmt::format("Failed to send window ID to the main actor: {}", r.error()));
        return {};
    }

    Awaitable<Result<void>> handle_request(WindowActorRequest request)
    {
        if (auto* r = std::get_if<request::CreateMainWindow>(&request)) {
            if (main_) {
                DRAVEL_DEBUG(kTarget, "Requested to create main window, but it is already created");
                co_return Result<void>{};
            }
            auto id = co_await create(main_window_attributes());
            if (!id) co_return dravel_error::fail(std::move(id.error()));
            main_ = WindowRecord{*id};
            co_return answer(r->reply, *id);
        }
        if (auto* r = std::get_if<request::CreateRecorderWindow>(&request)) {
            if (recorder_) {
                DRAVEL_DEBUG(kTarget, "Requested to create recorder window, but it is already created");
                co_return Result<void>{};
            }
            std::optional<Point> position;
            std::optional<Extent> size;
            if (auto it = recorder_positions_.find(r->layout); it != recorder_positions_.end()) position = it->second;
            if (auto it = recorder_sizes_.find(r->layout); it != recorder_sizes_.end()) size = it->second;
            auto id = co_await create(recorder_window_attributes(r->layout, position, size));
            if (!id) co_return dravel_error::fail(std::move(id.error()));
            recorder_ = WindowRecord{*id};
            recorder_layout_ = r->layout;
            co_return answer(r->reply, *id);
        }
        if (auto* r = std::get_if<request::CreateTeleprompterWindow>(&request)) {
            if (teleprompter_) {
                DRAVEL_DEBUG(kTarget, "Requested to create teleprompter window, but it is already created");
                co_return answer(r->reply, teleprompter_->id);
            }
            std::optional<double> opacity;
            {
                auto read = store_.view().read();
                opacity = read->root.settings.teleprompter_transparency;
            }
            auto id = co_await create(teleprompter_window_attributes(teleprompter_position_, teleprompter_size_, opacity));
            if (!id) co_return dravel_error::fail(std::move(id.error()));
            teleprompter_ = WindowRecord{*id};
            co_return answer(r->reply, *id);
        }
        if (auto* r = std::get_if<request::AcquireMainWindowInvisibilityLock>(&request)) {
            ++invisibility_locks_;
            apply_visibility();
            co_return answer(r->reply, true);
        }
        if (std::holds_alternative<request::ReleaseMainWindowInvisibilityLock>(request)) {
            if (invisibility_locks_ > 0) --invisibility_locks_;
            apply_visibility();
            co_return Result<void>{};
        }
        if (std::holds_alternative<request::ActivateMainWindow>(request)) {
            if (main_) {
                handle_.activate(main_->id);
            } else {
                DRAVEL_WARN(kTarget, "Requested to activate main window, but it is not created yet");
            }
        } else if (std::holds_alternative<request::CloseRecorderWindow>(request)) {
            if (recorder_) {
                const WindowId id = recorder_->id;
                recorder_.reset();
                handle_.close(id);
            }
        } else if (std::holds_alternative<request::CloseTeleprompterWindow>(request)) {
            if (teleprompter_) {
                handle_.close(teleprompter_->id);
            } else {
                DRAVEL_WARN(kTarget, "Requested to close teleprompter window, but it is not created yet");
            }
        } else if (auto* t = std::get_if<request::SetTeleprompterTransparency>(&request)) {
            if (teleprompter_) {
                handle_.set_transparency(teleprompter_->id, t->transparency);
            } else {
                DRAVEL_WARN(kTarget, "Requested to set teleprompter transparency, but it is not created yet");
            }
        } else if (std::holds_alternative<request::Exit>(request)) {
            handle_.exit();
        } else if (std::holds_alternative<request::OpenDevtools>(request)) {
            handle_.check_open_windows();
        } else if (auto* m = std::get_if<request::UpdateAppMenu>(&request)) {
            handle_.update_app_menu(std::move(m->items));
        } else if (auto* c = std::get_if<request::ShowContextMenu>(&request)) {
            handle_.show_context_menu(std::move(c->items), c->window);
        } else if (auto* sm = std::get_if<request::ShowMenu>(&request)) {
            handle_.show_menu(sm->window);
        } else if (auto* s = std::get_if<request::SendAudioStats>(&request)) {
            auto r = handle_.send_main_event(
                s->window, wm::MainEventPayload{wm::MainEventPayload::AudioStatsUpdate{std::move(s->source_id), s->peak}});
            if (!r) co_return dravel_error::fail(std::move(r.error()));
        }
        co_return Result<void>{};
    }

    bool is(const std::optional<WindowRecord>& record, WindowId id) const { return record && record->id == id; }

    template <class F>
    void each_record(WindowId id, F f)
    {
        for (auto* record : {&main_, &recorder_, &teleprompter_}) {
            if (is(*record, id)) f(**record);
        }
    }

    Awaitable<Result<void>> teleprompter_update(std::optional<dravel_store::WindowState> state)
    {
        dravel_store::CommandKind kind = K::WindowsTeleprompterWindowUpdate{std::move(state)};
        co_return co_await send_command(std::move(kind));
    }

    std::optional<dravel_store::WindowState> teleprompter_state() const
    {
        dravel_store::WindowState s;
        s.id = teleprompter_->id;
        s.visible = teleprompter_->visible;
        return s;
    }

    void apply_visibility()
    {
        if (!main_) return;
        const bool hide = (recorder_ && recorder_->visible) || invisibility_locks_ > 0;
        if (hide && main_->visible) {
            handle_.hide(main_->id);
        } else if (!hide && !main_->visible) {
            handle_.show(main_->id);
            handle_.activate(main_->id);
        }
    }

    Awaitable<Result<void>> handle_window_event(wm::WindowEvent e)
    {
        if (auto* f = std::get_if<wm::event::FileOpened>(&e)) {
            dravel_store::CommandKind kind = K::RequestProjectOpen{f->path.string(), std::nullopt, false};
            co_return co_await send_command(std::move(kind));
        }
        if (auto* d = std::get_if<wm::event::DeepLinkOpened>(&e)) {
            dravel_store::CommandKind kind = K::RequestDeepLinkOpen{std::move(d->url)};
            co_return co_await send_command(std::move(kind));
        }
        if (auto* c = std::get_if<wm::event::CloseRequested>(&e)) {
            if (is(main_, c->window)) {
                dravel_store::CommandKind kind = K::RequestExit{};
                co_return co_await send_command(std::move(kind));
            }
            if (is(recorder_, c->window)) {
                dravel_store::CommandKind kind = K::RequestRecorderClose{true};
                co_return co_await send_command(std::move(kind));
            }
            handle_.close(c->window);
            co_return Result<void>{};
        }
        if (auto* c = std::get_if<wm::event::CriticalError>(&e)) {
            const dravel_error::Error error = c->error ? *c->error : dravel_error::Error("unknown error");
            DRAVEL_ERROR(kTarget, "Critical window error: {}", error.display());
            dravel_error_reporting::capture_error_with_context(error, "Critical window error");
            co_return Result<void>{};
        }
        if (auto* m = std::get_if<wm::event::MenuItemClicked>(&e)) {
            if (!events_.send(event::MenuItemClicked{std::move(m->id)})) {
                co_return dravel_error::fail("Failed to send menu item clicked event to the main actor: channel closed");
            }
            co_return Result<void>{};
        }
        if (auto* m = std::get_if<wm::event::Moved>(&e)) {
            each_record(m->window, [&](WindowRecord& r) { r.position = {m->x, m->y}; });
            if (is(teleprompter_, m->window)) {
                auto r = co_await teleprompter_update(teleprompter_state());
                if (!r) co_return r;
            }
            apply_visibility();
            if (is(recorder_, m->window)) recorder_positions_[recorder_layout_] = {m->x, m->y};
            if (is(teleprompter_, m->window)) teleprompter_position_ = Point{m->x, m->y};
            co_return Result<void>{};
        }
        if (auto* m = std::get_if<wm::event::Resized>(&e)) {
            each_record(m->window, [&](WindowRecord& r) { r.size = {m->width, m->height}; });
            if (is(teleprompter_, m->window)) {
                auto r = co_await teleprompter_update(teleprompter_state());
                if (!r) co_return r;
            }
            apply_visibility();
            if (is(recorder_, m->window)) recorder_sizes_[recorder_layout_] = {m->width, m->height};
            if (is(teleprompter_, m->window)) teleprompter_size_ = Extent{m->width, m->height};
            co_return Result<void>{};
        }
        if (auto* v = std::get_if<wm::event::VisibilityChanged>(&e)) {
            each_record(v->window, [&](WindowRecord& r) { r.visible = v->visible; });
            if (is(teleprompter_, v->window)) {
                auto r = co_await teleprompter_update(teleprompter_state());
                if (!r) co_return r;
            }
            apply_visibility();
            co_return Result<void>{};
        }
        if (auto* c = std::get_if<wm::event::Closed>(&e)) {
            const bool was_teleprompter = is(teleprompter_, c->window);
            for (auto* record : {&main_, &recorder_, &teleprompter_}) {
                if (is(*record, c->window)) record->reset();
            }
            if (was_teleprompter) {
                auto r = co_await teleprompter_update(std::nullopt);
                if (!r) co_return r;
            }
            apply_visibility();
            if (!events_.send(event::WindowClosed{c->window})) {
                co_return dravel_error::fail("Failed to send window closed event to the main actor: channel closed");
            }
            co_return Result<void>{};
        }
        if (auto* s = std::get_if<wm::event::StaleSnapshotRequested>(&e)) {
            if (!events_.send(event::StaleSnapshot{s->window})) {
                co_return dravel_error::fail("Failed to send stale snapshot event to the window actor: channel closed");
            }
        }
        co_return Result<void>{};
    }

    boost::asio::any_io_executor executor_;
    wm::WindowHandle handle_;
    CommandSender commands_;
    dravel_store::manager::StoreManager store_;
    ui_target::UiTarget ui_;
    dravel_async::BroadcastSender<WindowActorEvent> events_;

    std::optional<WindowRecord> main_;
    std::optional<WindowRecord> recorder_;
    RecorderWindowLayout recorder_layout_;
    std::optional<WindowRecord> teleprompter_;
    std::optional<Point> teleprompter_position_;
    std::optional<Extent> teleprompter_size_;
    std::map<RecorderWindowLayout, Point> recorder_positions_;
    std::map<RecorderWindowLayout, Extent> recorder_sizes_;
    std::uint32_t invisibility_locks_ = 0;
};

Awaitable<void> run_window_actor(std::shared_ptr<WindowActor> actor, dravel_async::Receiver<WindowActorRequest> requests,
                                 dravel_async::BroadcastReceiver<wm::WindowEvent> window_events,
                                 dravel_async::BroadcastReceiver<wm::IpcEvent> page_commands,
                                 dravel_async::ShutdownSignal signal)
{
    co_await actor->run(std::move(requests), std::move(window_events), std::move(page_commands), std::move(signal));
}

} // namespace

WindowActorHandle spawn(boost::asio::any_io_executor executor, wm::WindowHandle window_handle, CommandSender commands,
                        dravel_store::manager::StoreManager store, ui_target::UiTarget ui)
{
    auto mailbox = dravel_async::mailbox<WindowActorRequest>(kMailboxCapacity);
    auto events = dravel_async::broadcast<WindowActorEvent>(kEventCapacity);
    dravel_async::ShutdownSignal signal;
    auto window_events = window_handle.window_events().subscribe();
    auto page_commands = window_handle.ipc_events().subscribe();
    auto actor = std::make_shared<WindowActor>(executor, std::move(window_handle), std::move(commands),
                                               std::move(store), ui, events.first);
    dravel_async::spawn_detached(executor, run_window_actor(std::move(actor), std::move(mailbox.second),
                                                            std::move(window_events), std::move(page_commands), signal));
    return WindowActorHandle(std::move(mailbox.first), std::move(events.first), signal, executor);
}

} // namespace dravel::process::main::runtime::actors::window
