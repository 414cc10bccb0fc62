#pragma once

#include "dravel_error_reporting/event.hpp"

namespace dravel_error_reporting::filters {

// True for events that are known to be harmless and must not be sent: the
// playback service's "channel disconnected" when its main process goes away.
bool should_discard(const Event& event);

} // namespace dravel_error_reporting::filters
