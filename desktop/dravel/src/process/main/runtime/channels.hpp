#pragma once

// The command channel: every command of the main process goes through it to
// the command actor, in the order it was queued.

#include <cstddef>

#include <dravel_async/sync.hpp>
#include <dravel_store/commands.hpp>

namespace dravel::process::main::runtime {

inline constexpr std::size_t kCommandChannelCapacity = 10'000;

using CommandSender = dravel_async::Sender<dravel_store::GenericCommand>;
using CommandReceiver = dravel_async::Receiver<dravel_store::GenericCommand>;

// A command with only its kind set: no scope, transaction, interaction or
// source window.
inline dravel_store::GenericCommand bare_command(dravel_store::CommandKind kind)
{
    dravel_store::GenericCommand command;
    command.kind = std::move(kind);
    return command;
}

} // namespace dravel::process::main::runtime
