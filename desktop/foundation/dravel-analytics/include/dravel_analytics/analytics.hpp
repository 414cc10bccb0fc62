#pragma once

// Product analytics: named events queued without blocking the caller and sent
// in batches from the "event-thread".
//
//   dravel_analytics::track({"app.started", {}});
//
// Only the main role calls init; events tracked anywhere else are dropped
// with a log record.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <dravel_error/error.hpp>

namespace dravel_analytics {

struct AnalyticsConfig {
    // Period of the send timer; must not be zero.
    std::chrono::nanoseconds flush_interval{std::chrono::seconds(1)};
    // Sent with every event as `dravel_version`.
    std::string version;
    // Log received events and send nothing.
    bool dry_run = false;
};

struct Event {
    // Dotted lower-case words, without the "desktop." prefix.
    std::string name;
    // The event's own properties; a key repeated later wins, and a key equal
    // to a common property replaces it for this event.
    std::vector<std::pair<std::string, std::string>> properties;
};

// Starts the event thread. Fails with "Failed to start event thread" or, when
// called again, "Analytics already initialized" (the first client goes on).
//
// The project key and the service's base URL come from the installation's
// configuration (see README.md); without them events are received and
// dropped, as in a dry run.
dravel_error::Result<void> init(const AnalyticsConfig& config);

// Queues the event; never waits and never fails its caller.
void track(Event event);

} // namespace dravel_analytics
