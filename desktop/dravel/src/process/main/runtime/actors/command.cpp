#include "process/main/runtime/actors/command.hpp"

#include <dravel_analytics/analytics.hpp>
#include <dravel_async/asio.hpp>
#include <dravel_error_reporting/error_reporting.hpp>
#include <dravel_log/log.hpp>
#include <dravel_store/store.hpp>

namespace dravel::process::main::runtime::actors::command {

namespace {

constexpr const char* kTarget = "dravel::process::main::runtime::actors::command";

using dravel_error::Result;
using dravel_store::GenericCommand;
using K = dravel_store::CommandKind;

template <class T>
using Awaitable = boost::asio::awaitable<T>;

template <class T>
constexpr std::size_t kind_index()
{
    return K::index_of<T>();
}

// Runs one effect as a task of its own. A failure is logged with the error's
// own message and goes no further.
void start_effect(const RuntimeHandles& handles, Awaitable<Result<void>> effect)
{
    dravel_async::spawn_detached(handles.executor, [](Awaitable<Result<void>> body) -> Awaitable<void> {
        auto r = co_await std::move(body);
        if (!r) DRAVEL_ERROR(kTarget, "Failed to dispatch command: {}", r.error().display());
    }(std::move(effect)));
}

Result<std::string> project_of(const GenericCommand& command, const char* missing)
{
    const std::string* id = command.scope ? dravel_store::scope_project_id(*command.scope) : nullptr;
    if (!id) return dravel_error::fail(missing);
    return *id;
}

Awaitable<Result<void>> undo_effect(dravel_store::manager::StoreManager store, std::string project_id)
{
    co_return store.undo(project_id);
}

Awaitable<Result<void>> redo_effect(dravel_store::manager::StoreManager store, std::string project_id)
{
    co_return store.redo(project_id);
}

// Open projects are closed by the project actor first once it exists; then
// the window manager ends its event loop.
Awaitable<Result<void>> exit_effect(window::WindowActorHandle window)
{
    co_return co_await window.exit();
}

Awaitable<Result<void>> deep_link_effect(deep_link::DeepLinkActorHandle actor, std::string url)
{
    co_return co_await actor.open(std::move(url));
}

Awaitable<Result<void>> teleprompter_open_effect(window::WindowActorHandle window)
{
    auto id = co_await window.create_teleprompter_window();
    if (!id) co_return dravel_error::fail(std::move(id.error()));
    co_return Result<void>{};
}

Awaitable<Result<void>> teleprompter_close_effect(window::WindowActorHandle window)
{
    co_return co_await window.close_teleprompter_window();
}

Awaitable<Result<void>> devtools_effect(window::WindowActorHandle window)
{
    co_return co_await window.open_devtools();
}

void log_slow(std::string_view prefix, const GenericCommand& command, std::chrono::nanoseconds elapsed)
{
    if (!dravel_log::enabled(dravel_log::Level::Warn, kTarget)) return;
    if (auto text = slow_dispatch_text(prefix, dravel_store::command_name(command.kind), elapsed)) {
        DRAVEL_WARN(kTarget, "{}", *text);
    }
}

Result<void> handle_command(const RuntimeHandles& handles, const GenericCommand& command)
{
    if (auto name = analytics_event(command)) dravel_analytics::track({*name, {}});

    auto start = std::chrono::steady_clock::now();
    auto taken = handle_pre_store_effect(handles, command);
    if (!taken) return dravel_error::fail(std::move(taken.error()));
    log_slow("Effect handler for command '", command, std::chrono::steady_clock::now() - start);
    if (*taken) return {};

    auto applied = handles.store.apply_command(command);
    if (!applied) return dravel_error::fail(std::move(applied.error()));

    start = std::chrono::steady_clock::now();
    auto post = handle_post_store_effect(handles, command);
    log_slow("Effect handler (post-store) for command '", command, std::chrono::steady_clock::now() - start);
    return post;
}

Awaitable<void> run_command_actor(RuntimeHandles handles, CommandReceiver commands, dravel_async::ShutdownSignal signal)
{
    for (;;) {
        auto next = co_await dravel_async::select(signal.requested, commands);
        if (next.index() == 0) break;
        auto command = std::get<1>(std::move(next));
        if (!command) {
            DRAVEL_ERROR(kTarget, "External command channel closed");
            break;
        }
        auto r = handle_command(handles, *command);
        if (!r) {
            DRAVEL_ERROR(kTarget, "Failed to handle command: {}", r.error().chain_text());
            dravel_error_reporting::capture_error_with_context(r.error(), "error while handling command");
        }
    }
    signal.complete();
    // Queued commands go with the receiver; later sends fail as closed.
    { auto dropped = std::move(commands); }
}

} // namespace

std::optional<std::string> analytics_event(const GenericCommand& command)
{
    switch (command.kind.index()) {
    case kind_index<K::RequestProjectExportVideo>(): return "project.export_video.requested";
    case kind_index<K::RequestProjectExportTimelineDialogOpen>(): return "project.export_timeline.dialog.open";
    case kind_index<K::RequestProjectExportRecordingsDialogOpen>(): return "project.export_recordings.dialog.open";
    case kind_index<K::FeedbackReportingDialogOpen>(): return "feedback.dialog.open";
    case kind_index<K::RequestFeedbackReportingSend>(): return "feedback.send.requested";
    case kind_index<K::FeedbackReportingStatusUpdate>(): {
        const auto& status = command.kind.get_if<K::FeedbackReportingStatusUpdate>()->status;
        if (!status) return std::nullopt;
        if (std::holds_alternative<dravel_store::FeedbackReportingStatus::Success>(status->value))
            return "feedback.send.succeeded";
        if (std::holds_alternative<dravel_store::FeedbackReportingStatus::Failure>(status->value))
            return "feedback.send.failed";
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

std::optional<std::string> slow_dispatch_text(std::string_view prefix, std::string_view command,
                                              std::chrono::nanoseconds elapsed)
{
    if (elapsed <= std::chrono::milliseconds(10)) return std::nullopt;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return fmt::format("{}{}' took {}ms to complete", prefix, command, ms);
}

// The effects this build has. A command not listed here goes to the store.
Result<bool> handle_pre_store_effect(const RuntimeHandles& handles, const GenericCommand& command)
{
    switch (command.kind.index()) {
    case kind_index<K::RequestUndo>(): {
        auto project = project_of(command, "No project scope in undo command");
        if (!project) return dravel_error::fail(std::move(project.error()));
        start_effect(handles, undo_effect(handles.store, std::move(*project)));
        return true;
    }
    case kind_index<K::RequestRedo>(): {
        auto project = project_of(command, "No project scope in redo command");
        if (!project) return dravel_error::fail(std::move(project.error()));
        start_effect(handles, redo_effect(handles.store, std::move(*project)));
        return true;
    }
    case kind_index<K::RequestExit>():
        start_effect(handles, exit_effect(handles.window));
        return true;
    case kind_index<K::RequestDeepLinkOpen>():
        start_effect(handles, deep_link_effect(handles.deep_link, command.kind.get_if<K::RequestDeepLinkOpen>()->url));
        return true;
    case kind_index<K::RequestTeleprompterWindowOpen>():
        start_effect(handles, teleprompter_open_effect(handles.window));
        return true;
    case kind_index<K::RequestTeleprompterWindowClose>():
        start_effect(handles, teleprompter_close_effect(handles.window));
        return true;
    case kind_index<K::RequestOpenDevtools>():
        start_effect(handles, devtools_effect(handles.window));
        return true;
    default: return false;
    }
}

Result<void> handle_post_store_effect(const RuntimeHandles&, const GenericCommand&) { return {}; }

boost::asio::awaitable<void> CommandActorHandle::shutdown(CommandActorHandle handle)
{
    handle.signal.request();
    co_await dravel_async::wait_completed(handle.signal);
}

CommandActorHandle spawn(RuntimeHandles handles, CommandReceiver commands)
{
    dravel_async::ShutdownSignal signal;
    auto executor = handles.executor;
    dravel_async::spawn_detached(executor, run_command_actor(std::move(handles), std::move(commands), signal));
    return CommandActorHandle{signal};
}

} // namespace dravel::process::main::runtime::actors::command
