#pragma once

// The external command actor: what a second launch of the program asks for
// (a project to open, a link to follow) becomes a command, and the main
// window comes to the front.

#include <boost/asio/any_io_executor.hpp>

#include <dravel_ipc/manager.hpp>

#include "process/main/runtime/actors/window.hpp"
#include "process/main/runtime/channels.hpp"

namespace dravel::process::main::runtime::actors::external_command {

void spawn(boost::asio::any_io_executor executor, dravel::ipc::IpcManager ipc, CommandSender commands,
           window::WindowActorHandle window);

} // namespace dravel::process::main::runtime::actors::external_command
