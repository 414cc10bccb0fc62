#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <dravel_json/json.hpp>
#include <dravel_log/log.hpp>
#include <dravel_test_log/capture.hpp>

#include "client.hpp"
#include "dravel_analytics/analytics.hpp"
#include <dravel_test_http/server.hpp>

using namespace dravel_analytics;
using namespace std::chrono_literals;
using detail::Client;
using detail::Settings;
using dravel_test::TestServer;

namespace {

// The analytics client's messages at exactly `level`.
std::vector<std::string> logged(dravel_log::Level level)
{
    std::vector<std::string> out;
    for (const auto& line : dravel_test::LogCapture::instance().lines())
        if (line.target == "dravel_analytics" && line.level == level) out.push_back(line.message);
    return out;
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s)
{
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

struct Entry {
    std::string event;
    std::vector<std::pair<std::string, std::string>> properties;  // in text order
    std::string timestamp;
};

// Reads one request body, checking the member order of the document.
std::vector<Entry> parse_batch(const std::string& body, const std::string& api_key)
{
    auto doc = dravel_json::parse(body, dravel_json::Road::Buffered);
    EXPECT_TRUE(doc) << body;
    if (!doc) return {};
    const auto& top = doc->object();
    EXPECT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].key, "api_key");
    EXPECT_EQ(top[0].value.as_string(), api_key);
    EXPECT_EQ(top[1].key, "batch");
    std::vector<Entry> out;
    for (const auto& item : top[1].value.array()) {
        const auto& m = item.object();
        EXPECT_EQ(m.size(), 3u);
        if (m.size() != 3) continue;
        EXPECT_EQ(m[0].key, "event");
        EXPECT_EQ(m[1].key, "properties");
        EXPECT_EQ(m[2].key, "timestamp");
        Entry e{m[0].value.as_string(), {}, m[2].value.as_string()};
        for (const auto& p : m[1].value.object()) e.properties.emplace_back(p.key, p.value.as_string());
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<std::string> event_names(const std::vector<Entry>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.event);
    return out;
}

const char* kKey = "phc_0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";

class AnalyticsClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dravel_test::clear_proxy_environment();
        dravel_test::LogCapture::instance().clear();
    }

    Settings settings_for(const TestServer& server) { return settings_for(server.base_url()); }
    Settings settings_for(const std::string& base_url)
    {
        Settings s;
        s.config = AnalyticsConfig{10ms, "0.13.1", false};
        s.endpoint = detail::Endpoint{base_url, kKey};
        s.facts = detail::SystemFacts{"6f1c2b8e-1d2a-4c3b-9a4e-5f6a7b8c9d0e", "Linux", "6.1.0", "x86_64", "Europe/Paris"};
        s.request_timeout = 5000ms;
        s.backoff_unit = 10ms;
        s.backoff_cap = 40ms;
        return s;
    }

    std::unique_ptr<Client> start(Settings s)
    {
        auto c = Client::start(std::move(s));
        EXPECT_TRUE(c);
        return std::move(*c);
    }

    // Every entry the server accepted (a 2xx answer), in arrival order.
    static std::vector<Entry> delivered(TestServer& server, const std::set<std::size_t>& failed = {})
    {
        std::vector<Entry> out;
        auto reqs = server.requests();
        for (std::size_t i = 0; i < reqs.size(); ++i) {
            if (failed.count(i)) continue;
            auto entries = parse_batch(reqs[i].body, kKey);
            out.insert(out.end(), entries.begin(), entries.end());
        }
        return out;
    }

    static bool wait_delivered(TestServer& server, std::size_t n)
    {
        return eventually([&] { return delivered(server).size() >= n; });
    }
};

TEST_F(AnalyticsClientTest, RequestShape)
{
    TestServer server;
    auto client = start(settings_for(server));
    client->track({"app.started", {}});
    client->track({"export.done", {{"error", "first"}, {"zeta", "z"}, {"error", "second"}}});
    client->track({"own.identity", {{"distinct_id", "caller-id"}, {"$os", "Custom"}}});
    ASSERT_TRUE(wait_delivered(server, 3));

    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/batch/");
        EXPECT_EQ(r.content_type, "application/json");
        EXPECT_EQ(r.body.find_first_of("\n "), std::string::npos) << "compact JSON: " << r.body;
    }
    auto entries = delivered(server);
    ASSERT_EQ(event_names(entries),
              (std::vector<std::string>{"desktop.app.started", "desktop.export.done", "desktop.own.identity"}));

    using Props = std::vector<std::pair<std::string, std::string>>;
    const Props common = {{"$os", "Linux"},
                          {"$os_arch", "x86_64"},
                          {"$os_version", "6.1.0"},
                          {"$timezone", "Europe/Paris"},
                          {"distinct_id", "6f1c2b8e-1d2a-4c3b-9a4e-5f6a7b8c9d0e"},
                          {"dravel_version", "0.13.1"}};
    EXPECT_EQ(entries[0].properties, common);
    Props second = common;
    second.emplace_back("error", "second");
    second.emplace_back("zeta", "z");
    EXPECT_EQ(entries[1].properties, second);
    EXPECT_EQ(entries[2].properties, (Props{{"$os", "Custom"},
                                            {"$os_arch", "x86_64"},
                                            {"$os_version", "6.1.0"},
                                            {"$timezone", "Europe/Paris"},
                                            {"distinct_id", "caller-id"},
                                            {"dravel_version", "0.13.1"}}));

    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?)");
    for (const auto& e : entries) EXPECT_TRUE(std::regex_match(e.timestamp, stamp)) << e.timestamp;
}

TEST_F(AnalyticsClientTest, BatchesHoldAtMostOneHundredEventsInOrder)
{
    TestServer server;
    auto s = settings_for(server);
    s.config.flush_interval = 50ms;
    auto client = start(std::move(s));
    std::vector<std::string> expected;
    for (int i = 0; i < 150; ++i) {
        client->track({"bulk.event" + std::to_string(i), {}});
        expected.push_back("desktop.bulk.event" + std::to_string(i));
    }
    ASSERT_TRUE(wait_delivered(server, 150));
    for (const auto& r : server.requests()) EXPECT_LE(parse_batch(r.body, kKey).size(), 100u);
    EXPECT_GE(server.requests().size(), 2u);
    EXPECT_EQ(event_names(delivered(server)), expected);
}

TEST_F(AnalyticsClientTest, ErrorStatusIsRetried)
{
    TestServer server;
    server.set_status([](std::size_t i) { return i == 0 ? 500 : 200; });
    auto client = start(settings_for(server));
    client->track({"first.try", {}});
    ASSERT_TRUE(server.wait_for(2));
    auto reqs = server.requests();
    EXPECT_EQ(event_names(parse_batch(reqs[0].body, kKey)), (std::vector<std::string>{"desktop.first.try"}));
    EXPECT_EQ(event_names(parse_batch(reqs[1].body, kKey)), (std::vector<std::string>{"desktop.first.try"}));
    // Retried at the first tick after the back-off of 2 units.
    EXPECT_GE(reqs[1].at - reqs[0].at, 20ms);
    auto warns = logged(dravel_log::Level::Warn);
    ASSERT_FALSE(warns.empty());
    EXPECT_EQ(warns[0], "Failed to send events: the service answered with HTTP status 500");

    // Delivered once accepted: the next batch holds only the new event.
    client->track({"second.try", {}});
    ASSERT_TRUE(server.wait_for(3));
    EXPECT_EQ(event_names(parse_batch(server.requests()[2].body, kKey)), (std::vector<std::string>{"desktop.second.try"}));
}

TEST_F(AnalyticsClientTest, BackOffDoublesUpToItsCap)
{
    TestServer server;
    server.set_status([](std::size_t) { return 503; });
    auto client = start(settings_for(server));
    client->track({"never.accepted", {}});
    // Without the cap the tenth attempt would come more than five seconds
    // after the first; with it they all come within well under a second.
    ASSERT_TRUE(server.wait_for(10, 5s));
    auto reqs = server.requests();
    for (std::size_t k = 1; k < reqs.size(); ++k) {
        auto wait = detail::backoff_delay(static_cast<int>(k), 10ms, 40ms);
        EXPECT_GE(reqs[k].at - reqs[k - 1].at, wait) << "attempt " << k;
    }
}

TEST_F(AnalyticsClientTest, ServerDownNeverBlocksAndLaterEventsArrive)
{
    int port;
    {
        TestServer probe;
        port = probe.port();
    }
    auto client = start(settings_for("http://127.0.0.1:" + std::to_string(port)));
    for (int i = 0; i < 20; ++i) client->track({"while.down", {}});
    ASSERT_TRUE(eventually([] {
        for (const auto& w : logged(dravel_log::Level::Warn)) {
            if (w.rfind("Failed to send events: ", 0) == 0) return true;
        }
        return false;
    }));

    TestServer server(port);
    ASSERT_EQ(server.port(), port);
    client->track({"after.restart", {}});
    ASSERT_TRUE(wait_delivered(server, 21));
    auto names = event_names(delivered(server));
    EXPECT_EQ(std::count(names.begin(), names.end(), "desktop.while.down"), 20);
    EXPECT_EQ(names.back(), "desktop.after.restart");
}

TEST_F(AnalyticsClientTest, FullChannelDropsTheEvent)
{
    TestServer server;
    server.hold();
    auto s = settings_for(server);
    s.channel_capacity = 5;
    auto client = start(std::move(s));
    client->track({"in.flight", {}});
    ASSERT_TRUE(server.wait_for(1));
    // The event thread waits for its answer and takes nothing from the channel.
    for (int i = 0; i < 5; ++i) client->track({"waiting", {}});
    EXPECT_TRUE(logged(dravel_log::Level::Error).empty());
    client->track({"one.too.many", {}});
    EXPECT_EQ(logged(dravel_log::Level::Error),
              (std::vector<std::string>{"Failed to forward event to daemon: Full(..)"}));
    server.release();
}

TEST_F(AnalyticsClientTest, RetryBufferKeepsTheNewestEvents)
{
    TestServer server;
    std::atomic<bool> failing{true};
    server.set_status([&](std::size_t) { return failing ? 500 : 200; });
    auto s = settings_for(server);
    s.max_buffered = 5;
    auto client = start(std::move(s));
    for (int i = 0; i < 8; ++i) client->track({"e" + std::to_string(i), {}});
    const std::string prefix = "Buffer size exceeded limit, dropped oldest events: ";
    ASSERT_TRUE(eventually([&] {
        int dropped = 0;
        for (const auto& w : logged(dravel_log::Level::Warn)) {
            if (w.rfind(prefix, 0) == 0) dropped += std::stoi(w.substr(prefix.size()));
        }
        return dropped == 3;
    }));
    const std::size_t failed_so_far = server.requests().size();
    failing = false;
    ASSERT_TRUE(server.wait_for(failed_so_far + 1));
    // Answers come in order, so the first one after the switch was accepted
    // unless a request was already on its way; take the last accepted one.
    ASSERT_TRUE(eventually([&] {
        auto reqs = server.requests();
        auto entries = parse_batch(reqs.back().body, kKey);
        return event_names(entries) == std::vector<std::string>{"desktop.e3", "desktop.e4", "desktop.e5",
                                                                "desktop.e6", "desktop.e7"};
    }));
}

TEST_F(AnalyticsClientTest, NothingIsSentInDryRunOrWithoutEndpoint)
{
    TestServer server;
    for (int variant = 0; variant < 2; ++variant) {
        auto s = settings_for(server);
        if (variant == 0) s.config.dry_run = true;
        else s.endpoint.reset();
        auto client = start(std::move(s));
        client->track({"app.started", {}});
        std::this_thread::sleep_for(30ms);  // a few ticks
        client.reset();                     // the thread has taken every event when this returns
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(AnalyticsText, Timestamps)
{
    using namespace std::chrono;
    const auto base = sys_days{year{2024} / May / 1} + 9h + 15min;
    const std::pair<system_clock::time_point, std::string> cases[] = {
        {time_point_cast<system_clock::duration>(base), "2024-05-01T09:15:00"},
        {time_point_cast<system_clock::duration>(base + 250ms), "2024-05-01T09:15:00.250"},
        {time_point_cast<system_clock::duration>(base + 1us), "2024-05-01T09:15:00.000001"},
        {time_point_cast<system_clock::duration>(base + 100ns), "2024-05-01T09:15:00.000000100"},
        {time_point_cast<system_clock::duration>(base + 59s + 999999999ns), "2024-05-01T09:15:59.999999999"},
    };
    for (const auto& [t, text] : cases) EXPECT_EQ(detail::batch_timestamp(t), text);
}

TEST(AnalyticsText, SystemFacts)
{
    const std::pair<const char*, const char*> versions[] = {
        {"6.1.0-18-amd64", "6.1.0"}, {"5.15.133.1-microsoft-standard-WSL2", "5.15.133"},
        {"6.8", "6.8.0"},            {"weird", "Unknown"},
        {"7", "Unknown"},            {"", "Unknown"},
    };
    for (const auto& [in, out] : versions) EXPECT_EQ(detail::os_version_from_release(in), out) << in;

    const std::pair<const char*, const char*> arches[] = {
        {"x86_64", "x86_64"}, {"i686", "i386"}, {"aarch64", "aarch64"}, {"armv7l", "arm"},
        {"ia64", "ia64"},     {"riscv64", "Unknown"},
    };
    for (const auto& [in, out] : arches) EXPECT_EQ(detail::arch_from_machine(in), out) << in;

    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    auto facts = detail::read_system_facts();
    EXPECT_TRUE(std::regex_match(facts.distinct_id, uuid)) << facts.distinct_id;
    EXPECT_NE(facts.distinct_id, detail::read_system_facts().distinct_id);
    EXPECT_EQ(facts.os, "Linux");
    EXPECT_NE(facts.os_version, "Unknown");
}

TEST(AnalyticsBackoff, DelayDoublesAndIsCapped)
{
    using namespace std::chrono;
    const std::pair<int, nanoseconds> cases[] = {
        {0, 0s}, {1, 2s}, {2, 4s}, {3, 8s}, {8, 256s}, {9, 300s}, {64, 300s}, {100000, 300s},
    };
    for (const auto& [failures, delay] : cases) EXPECT_EQ(detail::backoff_delay(failures, 1s, 5min), delay) << failures;
}

// The process-wide client: one init per process, so one test covers it.
TEST(AnalyticsProcess, InitOnceAndTrack)
{
    dravel_test::clear_proxy_environment();
    dravel_test::LogCapture::instance().clear();
    track({"early.event", {}});
    EXPECT_EQ(logged(dravel_log::Level::Error),
              (std::vector<std::string>{"Trying to send event before analytics was initialized: early.event"}));

    TestServer server;
    ::setenv("DRAVEL_ANALYTICS_URL", server.base_url().c_str(), 1);
    ::setenv("DRAVEL_ANALYTICS_KEY", kKey, 1);
    EXPECT_FALSE(init(AnalyticsConfig{0s, "0.13.1", false}));
    ASSERT_TRUE(init(AnalyticsConfig{100ms, "0.13.1", false}));
    track({"app.started", {}});
    auto again = init(AnalyticsConfig{100ms, "0.13.1", false});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "Analytics already initialized");
    track({"after.second.init", {}});

    std::vector<std::string> names;
    ASSERT_TRUE(eventually([&] {
        names.clear();
        for (const auto& r : server.requests()) {
            for (auto& e : parse_batch(r.body, kKey)) names.push_back(e.event);
        }
        return names.size() >= 2;
    }));
    EXPECT_EQ(names, (std::vector<std::string>{"desktop.app.started", "desktop.after.second.init"}));
}

} // namespace
