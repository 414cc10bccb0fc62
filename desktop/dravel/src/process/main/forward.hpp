#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include <dravel_error/error.hpp>
#include <dravel_ipc/address.hpp>

namespace dravel::process::main {

// A second launch hands its target to the running instance: register as an
// external client, send the request, wait 3 seconds for the writer and the
// main instance, drop the client. Nothing is answered back.
boost::asio::awaitable<dravel_error::Result<void>> forward_to_main_instance(
    dravel::ipc::IpcPort port, std::optional<std::string> project_path, std::optional<std::string> deep_link);

} // namespace dravel::process::main
