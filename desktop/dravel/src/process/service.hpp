#pragma once

#include <string>

#include <dravel_async/asio.hpp>
#include <dravel_error/error.hpp>
#include <dravel_ipc/address.hpp>

namespace dravel::process::service {

// The service role: connects back to the main instance, runs the named
// service and returns true when it ended without failure. A port text that
// does not read stops the process ("Failed to create IPC port").
bool run(const std::string& service, const std::string& ipc, bool enable_gpu);

// Connects, registers, takes the arguments and runs the service's handler.
dravel_async::Awaitable<dravel_error::Result<void>> dispatch(ipc::IpcPort port, std::string service,
                                                             dravel_async::BlockingPool* blocking_pool);

} // namespace dravel::process::service
