#pragma once

#include <string>

namespace dravel::process::service {

// The service role: true when the service ended successfully.
bool run(const std::string& service, const std::string& ipc, bool enable_gpu);

} // namespace dravel::process::service
