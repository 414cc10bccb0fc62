#pragma once

// The command actor: the one consumer of the command channel. Each command
// is handed to its pre-store effect, or reduced, applied, recorded for undo
// and published by the store; then its post-store effect runs. Effects run
// as tasks of their own and never hold up the loop.

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include <dravel_async/sync.hpp>
#include <dravel_error/error.hpp>
#include <dravel_store/commands.hpp>

#include "process/main/runtime/handles.hpp"

namespace dravel::process::main::runtime::actors::command {

struct CommandActorHandle {
    dravel_async::ShutdownSignal signal;
    static boost::asio::awaitable<void> shutdown(CommandActorHandle handle);
};

CommandActorHandle spawn(RuntimeHandles handles, CommandReceiver commands);

// True when an effect took the command over (it goes no further). Never waits.
dravel_error::Result<bool> handle_pre_store_effect(const RuntimeHandles& handles,
                                                   const dravel_store::GenericCommand& command);
dravel_error::Result<void> handle_post_store_effect(const RuntimeHandles& handles,
                                                    const dravel_store::GenericCommand& command);

// The analytics event a command tracks before anything else, if any.
std::optional<std::string> analytics_event(const dravel_store::GenericCommand& command);

// "Effect handler for command 'x' took Nms to complete" when a dispatch took
// more than 10 ms; nothing otherwise.
std::optional<std::string> slow_dispatch_text(std::string_view prefix, std::string_view command,
                                              std::chrono::nanoseconds elapsed);

} // namespace dravel::process::main::runtime::actors::command
