#pragma once

// The two background preparations the runtime starts after its start-up
// actions. Neither reports back; their outcome shows in the store and the log.

#include <boost/asio/awaitable.hpp>

#include <dravel_store_engine/manager.hpp>

#include "process/main/runtime/channels.hpp"

namespace dravel::process::main::runtime {

// Waits up to 3 s for the project on screen to show a take, then asks for
// that take's preview dialog.
boost::asio::awaitable<void> open_first_take_preview(dravel_store::view::StoreView store, CommandSender commands);

// 5 s after start, asks for the speech-to-text model to be prepared.
boost::asio::awaitable<void> preload_whisper_model();

// The first take of the project on screen: (project, scene, take), scenes and
// takes in map order.
struct FirstTake {
    std::string project_id;
    std::string scene_id;
    std::string take_id;
};
std::optional<FirstTake> first_take(const dravel_store::Root& root);

} // namespace dravel::process::main::runtime
