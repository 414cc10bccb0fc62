#pragma once

// The machinery behind init and track, kept apart from the process-wide slot
// so tests can run several clients with their own endpoint and timings.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <dravel_error/error.hpp>

#include "dravel_analytics/analytics.hpp"

namespace dravel_analytics {

using Properties = std::vector<std::pair<std::string, std::string>>;

struct QueuedEvent {
    std::string name;  // with the "desktop." prefix
    Properties properties;
};

namespace detail {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kChannelCapacity = 1000;
inline constexpr std::size_t kMaxBatch = 100;
// Events kept for retries while the service is unreachable; the oldest go first.
inline constexpr std::size_t kMaxBuffered = 10000;

// Where batches go: base URL + "/batch/", with the project key in the body.
struct Endpoint {
    std::string base_url;
    std::string api_key;
};

// The installation's endpoint: DRAVEL_ANALYTICS_URL and DRAVEL_ANALYTICS_KEY.
std::optional<Endpoint> configured_endpoint();

struct SystemFacts {
    std::string distinct_id;
    std::string os;
    std::string os_version;
    std::string os_arch;
    std::string timezone;
};
SystemFacts read_system_facts();
// "6.1.0-18-amd64" -> "6.1.0"; "Unknown" when it does not start with numbers.
std::string os_version_from_release(std::string_view release);
// uname's machine name in the analytics vocabulary, or "Unknown".
std::string arch_from_machine(std::string_view machine);
// A random version-4 UUID, 36 characters, lower-case.
std::string uuid_v4();

struct Settings {
    AnalyticsConfig config;
    // None: events are received and dropped, as in a dry run.
    std::optional<Endpoint> endpoint;
    SystemFacts facts;
    std::chrono::milliseconds request_timeout{10'000};
    // The back-off waits 2^failures units, never longer than the cap.
    std::chrono::nanoseconds backoff_unit{std::chrono::seconds(1)};
    std::chrono::nanoseconds backoff_cap{std::chrono::minutes(5)};
    std::size_t channel_capacity = kChannelCapacity;
    std::size_t max_buffered = kMaxBuffered;
};

std::chrono::nanoseconds backoff_delay(int failures, std::chrono::nanoseconds unit, std::chrono::nanoseconds cap);

// "2024-05-01T09:15:00.250": UTC, a fraction of 3, 6 or 9 digits only when needed.
std::string batch_timestamp(std::chrono::system_clock::time_point t);

// The request body for `events` (oldest first), each entry stamped by `now`.
std::string batch_json(const std::string& api_key, const std::vector<const QueuedEvent*>& events,
                       const std::string& version, const SystemFacts& facts,
                       const std::function<std::chrono::system_clock::time_point()>& now);

// Bounded many-producer, one-consumer queue that never makes a producer wait.
class EventChannel {
public:
    explicit EventChannel(std::size_t capacity) : capacity_(capacity) {}

    enum class PutError { Full, Closed };
    std::optional<PutError> try_put(QueuedEvent event);

    struct Timeout {};
    struct Ended {};
    // The next event, Timeout at `deadline`, or Ended once the producers are gone.
    std::variant<QueuedEvent, Timeout, Ended> take_until(Clock::time_point deadline);
    std::optional<QueuedEvent> try_take();

    void close_producers();
    void close_consumer();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<QueuedEvent> queue_;
    std::size_t capacity_;
    bool producers_open_ = true;
    bool consumer_open_ = true;
};

// A running event thread and the producer end of its channel. Destroying it
// closes the channel and waits for the thread, which drops what it holds.
class Client {
public:
    static dravel_error::Result<std::unique_ptr<Client>> start(Settings settings);
    ~Client();

    void track(Event event);

private:
    explicit Client(std::shared_ptr<EventChannel> channel) : channel_(std::move(channel)) {}
    std::shared_ptr<EventChannel> channel_;
    std::thread thread_;
};

} // namespace detail
} // namespace dravel_analytics
