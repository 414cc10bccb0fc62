#include "process/main/runtime/actors/external_command.hpp"

#include <dravel_async/asio.hpp>
#include <dravel_log/log.hpp>

#include "util/link_text.hpp"

namespace dravel::process::main::runtime::actors::external_command {

namespace {

constexpr const char* kTarget = "dravel::process::main::runtime::actors::external_command";
using K = dravel_store::CommandKind;

boost::asio::awaitable<void> run(dravel::ipc::IpcManager ipc, CommandSender commands, window::WindowActorHandle window)
{
    auto receiver = ipc.subscribe_external();
    for (;;) {
        auto event = co_await receiver.recv();
        if (event.kind == dravel::ipc::ExternalEvent::Kind::Closed) co_return;
        if (event.kind == dravel::ipc::ExternalEvent::Kind::Lagged) {
            DRAVEL_WARN(kTarget, "Lagged external command events: {}", event.missed);
            continue;
        }
        const auto& message = *event.message;
        dravel_store::GenericCommand command;
        if (message.kind == dravel::ipc::IpcExternalMessage::Kind::RequestOpenProject) {
            DRAVEL_INFO(kTarget, "Received external request to open project: {}", message.text);
            command = bare_command(K::RequestProjectOpen{message.text, std::nullopt, false});
        } else {
            DRAVEL_INFO(kTarget, "Received external request to open deep link: {}", dravel::util::redact_link(message.text));
            command = bare_command(K::RequestDeepLinkOpen{message.text});
        }
        auto sent = co_await dravel_async::send(commands, std::move(command));
        if (!sent) DRAVEL_ERROR(kTarget, "unable to forward external command: {}", "channel closed");
        auto activated = co_await window.activate_main_window();
        if (!activated) DRAVEL_ERROR(kTarget, "unable to activate main window: {}", activated.error().display());
    }
}

} // namespace

void spawn(boost::asio::any_io_executor executor, dravel::ipc::IpcManager ipc, CommandSender commands,
           window::WindowActorHandle window)
{
    dravel_async::spawn_detached(executor, run(std::move(ipc), std::move(commands), std::move(window)));
}

} // namespace dravel::process::main::runtime::actors::external_command
