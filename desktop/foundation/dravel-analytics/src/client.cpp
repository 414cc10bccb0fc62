#include "client.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>

#include <curl/curl.h>
#include <fmt/format.h>

#include <dravel_error/fatal.hpp>
#include <dravel_error_reporting/timezone.hpp>
#include <dravel_json/json.hpp>
#include <dravel_log/log.hpp>

namespace dravel_analytics {
namespace detail {

namespace {
constexpr const char* kTarget = "dravel_analytics";

std::string env_text(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}
} // namespace

std::optional<Endpoint> configured_endpoint()
{
    std::string url = env_text("DRAVEL_ANALYTICS_URL");
    std::string key = env_text("DRAVEL_ANALYTICS_KEY");
    if (url.empty() || key.empty()) return std::nullopt;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return Endpoint{std::move(url), std::move(key)};
}

std::string os_version_from_release(std::string_view release)
{
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (parts.size() < 3 && i < release.size() && std::isdigit(static_cast<unsigned char>(release[i]))) {
        std::size_t start = i;
        while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i]))) ++i;
        parts.emplace_back(release.substr(start, i - start));
        if (i < release.size() && release[i] == '.') ++i;
        else break;
    }
    if (parts.size() < 2) return "Unknown";
    while (parts.size() < 3) parts.emplace_back("0");
    return parts[0] + "." + parts[1] + "." + parts[2];
}

std::string arch_from_machine(std::string_view m)
{
    if (m == "x86_64" || m == "amd64") return "x86_64";
    if (m == "i386" || m == "i486" || m == "i586" || m == "i686") return "i386";
    if (m == "aarch64" || m == "arm64") return "aarch64";
    if (m == "ia64") return "ia64";
    if (m.substr(0, 3) == "arm") return "arm";
    return "Unknown";
}

std::string uuid_v4()
{
    std::random_device rd;
    unsigned char b[16];
    for (int i = 0; i < 16; i += 4) {
        std::uint32_t v = rd();
        for (int k = 0; k < 4; ++k) b[i + k] = static_cast<unsigned char>(v >> (8 * k));
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += fmt::format("{:02x}", b[i]);
    }
    return out;
}

SystemFacts read_system_facts()
{
    SystemFacts f;
    f.distinct_id = uuid_v4();
    f.os = "Unknown";
    f.os_version = "Unknown";
    f.os_arch = "Unknown";
    utsname u{};
    if (::uname(&u) == 0) {
        f.os = u.sysname;
        f.os_version = os_version_from_release(u.release);
        f.os_arch = arch_from_machine(u.machine);
    }
    f.timezone = dravel_error_reporting::timezone_id();
    return f;
}

std::chrono::nanoseconds backoff_delay(int failures, std::chrono::nanoseconds unit, std::chrono::nanoseconds cap)
{
    if (failures <= 0) return std::chrono::nanoseconds::zero();
    // Double per failure, stopping at the cap before anything can overflow.
    std::chrono::nanoseconds d = unit;
    for (int i = 0; i < failures; ++i) {
        if (d >= cap / 2) return cap;
        d *= 2;
    }
    return std::min(d, cap);
}

std::string batch_timestamp(std::chrono::system_clock::time_point t)
{
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    std::int64_t secs = ns / 1'000'000'000;
    std::int64_t frac = ns % 1'000'000'000;
    if (frac < 0) {
        frac += 1'000'000'000;
        --secs;
    }
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (frac == 0) return out;
    if (frac % 1'000'000 == 0) return out + fmt::format(".{:03}", frac / 1'000'000);
    if (frac % 1'000 == 0) return out + fmt::format(".{:06}", frac / 1'000);
    return out + fmt::format(".{:09}", frac);
}

std::string batch_json(const std::string& api_key, const std::vector<const QueuedEvent*>& events,
                       const std::string& version, const SystemFacts& facts,
                       const std::function<std::chrono::system_clock::time_point()>& now)
{
    dravel_json::TextWriter w;
    w.begin_object().key("api_key").string(api_key).key("batch").begin_array();
    for (const QueuedEvent* e : events) {
        // std::map orders keys by their bytes; later pairs overwrite earlier ones.
        std::map<std::string, std::string> props{
            {"$os", facts.os},
            {"$os_arch", facts.os_arch},
            {"$os_version", facts.os_version},
            {"$timezone", facts.timezone},
            {"distinct_id", facts.distinct_id},
            {"dravel_version", version},
        };
        for (const auto& [k, v] : e->properties) props[k] = v;
        w.begin_object().key("event").string(e->name).key("properties").begin_object();
        for (const auto& [k, v] : props) w.key(k).string(v);
        w.end_object().key("timestamp").string(batch_timestamp(now())).end_object();
    }
    w.end_array().end_object();
    return w.take();
}

// ---- channel ----

std::optional<EventChannel::PutError> EventChannel::try_put(QueuedEvent event)
{
    {
        std::lock_guard lock(mutex_);
        if (!consumer_open_ || !producers_open_) return PutError::Closed;
        if (queue_.size() >= capacity_) return PutError::Full;
        queue_.push_back(std::move(event));
    }
    ready_.notify_one();
    return std::nullopt;
}

std::variant<QueuedEvent, EventChannel::Timeout, EventChannel::Ended> EventChannel::take_until(
    Clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, deadline, [&] { return !queue_.empty() || !producers_open_; });
    if (!queue_.empty()) {
        QueuedEvent e = std::move(queue_.front());
        queue_.pop_front();
        return e;
    }
    if (!producers_open_) return Ended{};
    return Timeout{};
}

std::optional<QueuedEvent> EventChannel::try_take()
{
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    QueuedEvent e = std::move(queue_.front());
    queue_.pop_front();
    return e;
}

void EventChannel::close_producers()
{
    {
        std::lock_guard lock(mutex_);
        producers_open_ = false;
    }
    ready_.notify_all();
}

void EventChannel::close_consumer()
{
    std::lock_guard lock(mutex_);
    consumer_open_ = false;
    queue_.clear();
}

// ---- sender ----

namespace {

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

class Sender {
public:
    Sender(Settings settings, CURL* curl) : s_(std::move(settings)), curl_(curl) {}
    ~Sender()
    {
        if (headers_) curl_slist_free_all(headers_);
        curl_easy_cleanup(curl_);
    }

    void run(EventChannel& channel)
    {
        const auto period = std::max<std::chrono::nanoseconds>(s_.config.flush_interval, std::chrono::nanoseconds(1));
        // The first tick is due at once; later ones keep their schedule, so
        // ticks missed during a slow request follow one another.
        auto next_tick = Clock::now();
        while (true) {
            if (Clock::now() >= next_tick) {
                while (auto e = channel.try_take()) receive(std::move(*e));
                flush();
                next_tick += std::chrono::duration_cast<Clock::duration>(period);
                continue;
            }
            auto r = channel.take_until(next_tick);
            if (auto* e = std::get_if<QueuedEvent>(&r)) {
                receive(std::move(*e));
            } else if (std::holds_alternative<EventChannel::Ended>(r)) {
                return;
            }
        }
    }

private:
    bool sending() const { return !s_.config.dry_run && s_.endpoint.has_value(); }

    void receive(QueuedEvent e)
    {
        if (!sending()) {
            DRAVEL_DEBUG(kTarget, "Received event: '{}'", e.name);
            return;
        }
        if (buffer_.size() >= s_.max_buffered) {
            buffer_.pop_front();
            ++trimmed_;
        }
        buffer_.push_back(std::move(e));
    }

    void flush()
    {
        if (trimmed_ > 0) {
            DRAVEL_WARN(kTarget, "Buffer size exceeded limit, dropped oldest events: {}", trimmed_);
            trimmed_ = 0;
        }
        if (buffer_.empty() || !sending()) return;
        if (last_failure_ && Clock::now() - *last_failure_ < backoff_delay(failures_, s_.backoff_unit, s_.backoff_cap))
            return;

        const std::size_t n = std::min(buffer_.size(), kMaxBatch);
        std::vector<const QueuedEvent*> batch;
        batch.reserve(n);
        for (std::size_t i = 0; i < n; ++i) batch.push_back(&buffer_[i]);
        std::string body = batch_json(s_.endpoint->api_key, batch, s_.config.version, s_.facts,
                                      [] { return std::chrono::system_clock::now(); });

        if (auto err = post(body)) {
            DRAVEL_WARN(kTarget, "Failed to send events: {}", *err);
            ++failures_;
            last_failure_ = Clock::now();
            return;
        }
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
        failures_ = 0;
        last_failure_.reset();
    }

    // Nullopt when the service accepted the batch (a 2xx answer).
    std::optional<std::string> post(const std::string& body)
    {
        if (!headers_) headers_ = curl_slist_append(nullptr, "Content-Type: application/json");
        const std::string url = s_.endpoint->base_url + "/batch/";
        char errbuf[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(curl_, CURLOPT_POST, 1L);
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(s_.request_timeout.count()));
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &discard_body);
        curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errbuf);
        CURLcode rc = curl_easy_perform(curl_);
        if (rc != CURLE_OK) {
            return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        }
        long status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) return fmt::format("the service answered with HTTP status {}", status);
        return std::nullopt;
    }

    Settings s_;
    CURL* curl_;
    curl_slist* headers_ = nullptr;
    std::deque<QueuedEvent> buffer_;
    std::size_t trimmed_ = 0;
    int failures_ = 0;
    std::optional<Clock::time_point> last_failure_;
};

void run_event_thread(Settings settings, std::shared_ptr<EventChannel> channel)
{
    CURL* curl = curl_easy_init();
    if (!curl) {
        channel->close_consumer();
        dravel_error::fatal("Failed to create PostHog client: curl_easy_init failed");
    }
    Sender sender(std::move(settings), curl);
    sender.run(*channel);
    channel->close_consumer();
}

} // namespace

dravel_error::Result<std::unique_ptr<Client>> Client::start(Settings settings)
{
    static std::once_flag curl_once;
    std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    auto channel = std::make_shared<EventChannel>(settings.channel_capacity);
    std::unique_ptr<Client> client(new Client(channel));
    try {
        client->thread_ = dravel_error::spawn_thread(
            "event-thread", [settings = std::move(settings), channel]() mutable {
                run_event_thread(std::move(settings), std::move(channel));
            });
    } catch (const std::system_error&) {
        return dravel_error::fail("Failed to start event thread");
    }
    return client;
}

Client::~Client()
{
    channel_->close_producers();
    if (thread_.joinable()) thread_.join();
}

void Client::track(Event event)
{
    auto err = channel_->try_put(QueuedEvent{"desktop." + event.name, std::move(event.properties)});
    if (!err) return;
    DRAVEL_ERROR(kTarget, "Failed to forward event to daemon: {}",
                 *err == EventChannel::PutError::Full ? "Full(..)" : "Closed(..)");
}

} // namespace detail

// ---- the process-wide client ----

namespace {
// Filled once and never emptied: the client lives until the process ends.
std::atomic<detail::Client*> g_sender{nullptr};
} // namespace

dravel_error::Result<void> init(const AnalyticsConfig& config)
{
    if (config.flush_interval <= std::chrono::nanoseconds::zero())
        return dravel_error::fail("Analytics flush interval must not be zero");
    detail::Settings settings;
    settings.config = config;
    settings.endpoint = detail::configured_endpoint();
    settings.facts = detail::read_system_facts();
    if (!settings.endpoint && !config.dry_run) {
        DRAVEL_WARN("dravel_analytics",
                    "Analytics endpoint is not configured (DRAVEL_ANALYTICS_URL, DRAVEL_ANALYTICS_KEY); "
                    "events will not be sent");
    }
    auto client = detail::Client::start(std::move(settings));
    if (!client) return tl::unexpected(client.error());
    detail::Client* expected = nullptr;
    if (!g_sender.compare_exchange_strong(expected, client->get())) {
        // The new thread sees its channel end and stops; the first client goes on.
        return dravel_error::fail("Analytics already initialized");
    }
    client->release();
    return {};
}

void track(Event event)
{
    detail::Client* client = g_sender.load(std::memory_order_acquire);
    if (!client) {
        DRAVEL_ERROR("dravel_analytics", "Trying to send event before analytics was initialized: {}", event.name);
        return;
    }
    client->track(std::move(event));
}

} // namespace dravel_analytics
