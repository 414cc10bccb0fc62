#pragma once

// What the runtime hands the command actor: one handle of every actor that
// an effect may need, plus the store and a command sender. Effects receive
// clones of exactly the handles they use; the record itself stays whole for
// as long as the command actor lives.
//
// Adding an actor: give it a handle (a record of senders, shared pointers
// and shutdown signals, cheap to clone, whose drop never stops the actor),
// construct it in the runtime's table (runtime.cpp) at its place in the
// order, and add the handle here when an effect uses it.

#include <boost/asio/any_io_executor.hpp>

#include <dravel_store_engine/manager.hpp>

#include "process/main/runtime/actors/deep_link.hpp"
#include "process/main/runtime/actors/window.hpp"
#include "process/main/runtime/channels.hpp"

namespace dravel::process::main::runtime {

struct RuntimeHandles {
    // Where effect tasks run.
    boost::asio::any_io_executor executor;
    dravel_store::manager::StoreManager store;
    CommandSender command_sender;
    actors::window::WindowActorHandle window;
    actors::deep_link::DeepLinkActorHandle deep_link;
};

} // namespace dravel::process::main::runtime
