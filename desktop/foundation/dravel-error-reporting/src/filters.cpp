#include "dravel_error_reporting/filters.hpp"

#include <dravel_log/log.hpp>

namespace dravel_error_reporting::filters {

bool should_discard(const Event& event)
{
    bool found = false;
    for (const auto& e : event.exceptions) {
        if (e.value && e.value->find("channel disconnected") != std::string::npos) {
            found = true;
            break;
        }
    }
    if (!found) return false;
    auto service = event.tags.find("service");
    if (service == event.tags.end() || service->second != "playback") return false;
    DRAVEL_WARN("dravel_error_reporting::filters", "Discarding error: playback channel disconnected");
    return true;
}

} // namespace dravel_error_reporting::filters
