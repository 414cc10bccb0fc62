#include "process/service.hpp"

#include <dravel_log/log.hpp>

namespace dravel::process::service {

// Placeholder until the service host lands: no service can run yet, so every
// start reports failure and the entry exits with code 1.
bool run(const std::string& service, const std::string& /*ipc*/, bool /*enable_gpu*/)
{
    DRAVEL_ERROR("dravel::process::service", "Failed to run service {}: the service host is not available", service);
    return false;
}

} // namespace dravel::process::service
