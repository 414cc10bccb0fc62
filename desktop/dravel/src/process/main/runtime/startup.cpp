#include "process/main/runtime/startup.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <dravel_async/asio.hpp>
#include <dravel_log/log.hpp>

namespace dravel::process::main::runtime {

namespace {
constexpr const char* kTarget = "dravel::process::main::runtime";
using K = dravel_store::CommandKind;
} // namespace

std::optional<FirstTake> first_take(const dravel_store::Root& root)
{
    const auto* screen = std::get_if<dravel_store::ActiveScreen::Project>(&root.app.active_screen.value);
    if (!screen) return std::nullopt;
    auto project = root.projects.find(screen->id);
    if (project == root.projects.end()) return std::nullopt;
    for (const auto& [scene_id, scene] : project->second.scenes) {
        if (scene.takes.empty()) continue;
        return FirstTake{project->first, scene_id, scene.takes.begin()->first};
    }
    return std::nullopt;
}

boost::asio::awaitable<void> open_first_take_preview(dravel_store::view::StoreView store, CommandSender commands)
{
    std::optional<FirstTake> found;
    auto waited = co_await dravel_async::wait_for_condition(
        [&] {
            auto read = store.read();
            found = first_take(read->root);
            return found.has_value();
        },
        std::chrono::seconds(3));
    if (!waited) {
        DRAVEL_ERROR(kTarget, "Unable to preview first take: {}", waited.error().display());
        co_return;
    }
    dravel_store::GenericCommand command =
        bare_command(K::ProjectTakePreviewDialogOpen{dravel_store::TakePreviewDialog{found->scene_id, found->take_id, std::nullopt}});
    command.scope = dravel_store::Scope{dravel_store::ProjectScope{found->project_id}};
    auto sent = co_await dravel_async::send(commands, std::move(command));
    if (!sent) DRAVEL_ERROR(kTarget, "Unable to preview first take: {}", "unable to send command");
}

boost::asio::awaitable<void> preload_whisper_model()
{
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::seconds(5));
    co_await timer.async_wait(boost::asio::use_awaitable);
    DRAVEL_INFO(kTarget, "Preloading whisper model: WhisperModelGgmlSmallQ5");
    // The module actor that prepares models is not part of this build yet.
    DRAVEL_WARN(kTarget, "unable to preload whisper model: {}", "no module actor in this build");
}

} // namespace dravel::process::main::runtime
