#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include <dravel_error/fatal.hpp>
#include <dravel_json/json.hpp>
#include <dravel_log/logger.hpp>

#include "client.hpp"
#include "dravel_error_reporting/error_reporting.hpp"
#include "dravel_error_reporting/filters.hpp"
#include "dravel_error_reporting/timezone.hpp"
#include <dravel_test_http/server.hpp>

using namespace dravel_error_reporting;
using namespace std::chrono_literals;
using dravel_error::Error;
using dravel_json::Value;
using dravel_test::TestServer;

namespace {

const char* kKey = "0123456789abcdef0123456789abcdef";

struct Envelope {
    Value header;
    Value item;
    Value event;
};

Envelope read_envelope(const std::string& body)
{
    Envelope env;
    std::size_t first = body.find('\n');
    std::size_t second = body.find('\n', first + 1);
    EXPECT_NE(second, std::string::npos) << body;
    if (second == std::string::npos) return env;
    auto header = dravel_json::parse(body.substr(0, first));
    auto item = dravel_json::parse(body.substr(first + 1, second - first - 1));
    std::string payload = body.substr(second + 1);
    if (!payload.empty() && payload.back() == '\n') payload.pop_back();
    auto event = dravel_json::parse(payload);
    EXPECT_TRUE(header && item && event) << body;
    if (!(header && item && event)) return env;
    env = {*header, *item, *event};
    EXPECT_EQ(env.item.find("type")->as_string(), "event");
    EXPECT_EQ(env.item.find("length")->as_u64(), payload.size());
    EXPECT_EQ(env.header.find("event_id")->as_string(), env.event.find("event_id")->as_string());
    return env;
}

std::string str(const Value& v, std::initializer_list<std::string_view> path)
{
    const Value* cur = &v;
    for (auto key : path) {
        cur = cur ? cur->find(key) : nullptr;
    }
    return cur && cur->is_string() ? cur->as_string() : std::string("<missing>");
}

const Value::Array& exceptions(const Value& event)
{
    static const Value::Array none;
    const Value* ex = event.find("exception");
    const Value* values = ex ? ex->find("values") : nullptr;
    return values ? values->array() : none;
}

const Value::Array& breadcrumbs(const Value& event)
{
    static const Value::Array none;
    const Value* b = event.find("breadcrumbs");
    const Value* values = b ? b->find("values") : nullptr;
    return values ? values->array() : none;
}

void install_test_logger()
{
    static bool done = [] {
        dravel_log::LoggerConfig config;
        config.level = dravel_log::LevelFilter::Debug;
        config.name = "error-reporting-tests";
        (void)dravel_log::init_slave(config);
        return true;
    }();
    (void)done;
}

class CrashReportingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dravel_test::clear_proxy_environment();
        install_test_logger();
    }

    detail::ClientSettings settings_for(const TestServer& server, std::string process = "main")
    {
        detail::ClientSettings s;
        auto dsn = detail::parse_dsn("http://" + std::string(kKey) + "@127.0.0.1:" + std::to_string(server.port()) +
                                     "/42");
        EXPECT_TRUE(dsn);
        s.dsn = *dsn;
        s.release = "0.13.1";
        s.environment = "production";
        s.process_name = std::move(process);
        s.timezone = "Europe/Paris";
        s.request_timeout = 5000ms;
        return s;
    }

    TestServer server_;
};

TEST_F(CrashReportingTest, CapturedErrorsArriveAsEnvelopes)
{
    auto guard = detail::start(settings_for(server_));
    capture_error_with_context(Error("disk full").context("Failed to save project"), "Critical window error");
    capture_error(Error("second failure"));
    ASSERT_TRUE(server_.wait_for(2));

    auto reqs = server_.requests();
    for (const auto& r : reqs) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/api/42/envelope/");
        EXPECT_EQ(r.content_type, "application/x-sentry-envelope");
        auto auth = r.headers.find("X-Sentry-Auth");
        ASSERT_NE(auth, r.headers.end());
        EXPECT_EQ(auth->second.rfind("Sentry ", 0), 0u) << auth->second;
        EXPECT_NE(auth->second.find("sentry_version=7"), std::string::npos);
        EXPECT_NE(auth->second.find(std::string("sentry_key=") + kKey), std::string::npos);
    }

    Envelope first = read_envelope(reqs[0].body);
    const Value& e = first.event;
    EXPECT_EQ(str(e, {"level"}), "error");
    EXPECT_EQ(str(e, {"release"}), "0.13.1");
    EXPECT_EQ(str(e, {"server_name"}), "client");
    EXPECT_EQ(str(e, {"environment"}), "production");
    EXPECT_EQ(str(e, {"platform"}), "native");
    EXPECT_EQ(str(e, {"tags", "service"}), "main");
    EXPECT_EQ(str(e, {"tags", "timezone"}), "Europe/Paris");
    EXPECT_EQ(str(e, {"extra", "message"}), "Critical window error");
    EXPECT_EQ(str(e, {"event_id"}).size(), 32u);
    const auto& ex = exceptions(e);
    ASSERT_EQ(ex.size(), 2u);
    EXPECT_EQ(str(ex[0], {"value"}), "disk full");
    EXPECT_EQ(str(ex[1], {"value"}), "Failed to save project");
    EXPECT_EQ(str(ex[1], {"type"}), "Error");

    // The context belonged to the first event only.
    Envelope second = read_envelope(reqs[1].body);
    EXPECT_EQ(second.event.find("extra"), nullptr);
    EXPECT_EQ(str(second.event, {"tags", "service"}), "main");
    ASSERT_EQ(exceptions(second.event).size(), 1u);
    EXPECT_EQ(str(exceptions(second.event)[0], {"value"}), "second failure");
}

TEST_F(CrashReportingTest, FatalErrorOnAThreadIsSent)
{
    auto guard = detail::start(settings_for(server_, "playback"));
    dravel_error::spawn_thread("worker", [] { dravel_error::fatal("worker gave up"); }).join();
    ASSERT_TRUE(server_.wait_for(1));

    Envelope env = read_envelope(server_.requests()[0].body);
    EXPECT_EQ(str(env.event, {"level"}), "fatal");
    EXPECT_EQ(str(env.event, {"tags", "service"}), "playback");
    EXPECT_EQ(str(env.event, {"tags", "timezone"}), "Europe/Paris");
    const auto& ex = exceptions(env.event);
    ASSERT_EQ(ex.size(), 1u);
    EXPECT_EQ(str(ex[0], {"type"}), "panic");
    EXPECT_EQ(str(ex[0], {"value"}), "worker gave up");
    EXPECT_EQ(str(ex[0], {"mechanism", "type"}), "panic");
    ASSERT_NE(ex[0].find("mechanism")->find("handled"), nullptr);
    EXPECT_FALSE(ex[0].find("mechanism")->find("handled")->as_bool());
    const Value* frames = ex[0].find("stacktrace") ? ex[0].find("stacktrace")->find("frames") : nullptr;
    ASSERT_NE(frames, nullptr);
    ASSERT_FALSE(frames->array().empty());
    EXPECT_EQ(str(frames->array()[0], {"instruction_addr"}).rfind("0x", 0), 0u);
    // The loaded images let the service symbolicate those addresses.
    const Value* images = env.event.find("debug_meta") ? env.event.find("debug_meta")->find("images") : nullptr;
    ASSERT_NE(images, nullptr);
    EXPECT_FALSE(images->array().empty());
}

TEST_F(CrashReportingTest, FatalErrorOnTheMainThreadIsSentBeforeTheProcessEnds)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    auto settings = settings_for(server_);
    EXPECT_EXIT(
        {
            auto guard = detail::start(settings);
            dravel_error::fatal("main gave up");
        },
        ::testing::ExitedWithCode(101), "");
    ASSERT_TRUE(server_.wait_for(1));
    Envelope env = read_envelope(server_.requests()[0].body);
    EXPECT_EQ(str(env.event, {"level"}), "fatal");
    EXPECT_EQ(str(exceptions(env.event)[0], {"value"}), "main gave up");
}

TEST_F(CrashReportingTest, BreadcrumbsKeepTheNewestHundred)
{
    auto guard = detail::start(settings_for(server_));
    for (int i = 0; i < 105; ++i) add_breadcrumb("manual", "b" + std::to_string(i), BreadcrumbLevel::Info);
    DRAVEL_WARN("dravel_test", "a warning record");
    DRAVEL_DEBUG("dravel_test", "a debug record");
    capture_error(Error("with breadcrumbs"));
    ASSERT_TRUE(server_.wait_for(1));

    Envelope env = read_envelope(server_.requests()[0].body);
    const auto& crumbs = breadcrumbs(env.event);
    ASSERT_EQ(crumbs.size(), 100u);
    EXPECT_EQ(str(crumbs[0], {"message"}), "b6");
    EXPECT_EQ(str(crumbs[98], {"message"}), "b104");
    EXPECT_EQ(str(crumbs[98], {"type"}), "manual");
    EXPECT_EQ(str(crumbs[98], {"level"}), "info");
    // Log records reach the breadcrumbs through the logger; Debug ones do not.
    EXPECT_EQ(str(crumbs[99], {"type"}), "log");
    EXPECT_EQ(str(crumbs[99], {"level"}), "warning");
    EXPECT_EQ(str(crumbs[99], {"message"}), "a warning record");
    ASSERT_NE(crumbs[99].find("timestamp"), nullptr);
    EXPECT_TRUE(crumbs[99].find("timestamp")->is_number());
}

TEST_F(CrashReportingTest, PlaybackChannelDisconnectIsDiscarded)
{
    auto guard = detail::start(settings_for(server_, "playback"));
    capture_error(Error("channel disconnected").context("Failed to send frame"));
    capture_error(Error("decoder failed"));
    ASSERT_TRUE(server_.wait_for(1));
    // Events leave in order, so the discarded one would have come first.
    Envelope env = read_envelope(server_.requests()[0].body);
    EXPECT_EQ(str(exceptions(env.event)[0], {"value"}), "decoder failed");
    // The filter's Warn record went through the logger into the breadcrumbs.
    const auto& crumbs = breadcrumbs(env.event);
    ASSERT_FALSE(crumbs.empty());
    EXPECT_EQ(str(crumbs.back(), {"message"}), "Discarding error: playback channel disconnected");
    EXPECT_EQ(str(crumbs.back(), {"level"}), "warning");
}

TEST(CrashReportingFilter, ShouldDiscard)
{
    struct Case {
        std::string service;  // "" : no tag
        std::vector<std::optional<std::string>> values;
        bool discard;
    };
    const Case cases[] = {
        {"playback", {"channel disconnected"}, true},
        {"playback", {"receiving on a closed channel disconnected", "Failed to send frame"}, true},
        {"playback", {std::nullopt, "ipc channel disconnected (broken pipe)"}, true},
        {"main", {"channel disconnected"}, false},
        {"", {"channel disconnected"}, false},
        {"Playback", {"channel disconnected"}, false},
        {"playback", {"Channel Disconnected"}, false},
        {"playback", {"channel  disconnected"}, false},
        {"playback", {std::nullopt}, false},
        {"playback", {}, false},
    };
    for (const auto& c : cases) {
        Event e;
        if (!c.service.empty()) e.tags["service"] = c.service;
        for (const auto& v : c.values) e.exceptions.push_back(Exception{"Error", v, std::nullopt, {}});
        EXPECT_EQ(filters::should_discard(e), c.discard) << c.service << " " << c.values.size();
    }
}

TEST_F(CrashReportingTest, ReleasingTheGuardSendsQueuedEventsAndTurnsOff)
{
    {
        auto guard = detail::start(settings_for(server_));
        capture_error(Error("queued before release"));
    }
    // Nothing is waited for here: the release itself sent it.
    ASSERT_EQ(server_.requests().size(), 1u);
    capture_error(Error("after release"));
    add_breadcrumb("manual", "after release", BreadcrumbLevel::Info);

    auto guard = detail::start(settings_for(server_));
    capture_error(Error("next client"));
    ASSERT_TRUE(server_.wait_for(2));
    Envelope env = read_envelope(server_.requests()[1].body);
    EXPECT_EQ(str(exceptions(env.event)[0], {"value"}), "next client");
    EXPECT_TRUE(breadcrumbs(env.event).empty());
}

TEST_F(CrashReportingTest, ReleaseWaitsAtMostTheShutdownTimeOut)
{
    server_.hold();
    auto settings = settings_for(server_);
    settings.shutdown_timeout = 200ms;
    auto started = std::chrono::steady_clock::now();
    {
        auto guard = detail::start(settings);
        capture_error(Error("never answered"));
        ASSERT_TRUE(server_.wait_for(1));
    }
    // A failure guard, not a speed target: the request itself hangs for 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    server_.release();
}

TEST_F(CrashReportingTest, InitReadsTheInstallationConfiguration)
{
    ::unsetenv("DRAVEL_SENTRY_DSN");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(init(Options{"0.13.1", "main", false, true}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    capture_error(Error("reporting is off"));
    EXPECT_FALSE(init(Options{"0.13.1", "main", true, false}));

    ::setenv("DRAVEL_SENTRY_DSN", "not a dsn", 1);
    EXPECT_FALSE(init(Options{"0.13.1", "main", true, false}));

    const std::string dsn = "http://" + std::string(kKey) + "@127.0.0.1:" + std::to_string(server_.port()) + "/7";
    ::setenv("DRAVEL_SENTRY_DSN", dsn.c_str(), 1);
    ::setenv("SENTRY_ENVIRONMENT", "staging", 1);
    {
        auto guard = init(Options{"0.13.1", "screen-picker", true, false});
        ASSERT_TRUE(guard);
        capture_error(Error("configured"));
    }
    ::unsetenv("SENTRY_ENVIRONMENT");
    ::unsetenv("DRAVEL_SENTRY_DSN");
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].path, "/api/7/envelope/");
    Envelope env = read_envelope(server_.requests()[0].body);
    EXPECT_EQ(str(env.event, {"environment"}), "staging");
    EXPECT_EQ(str(env.event, {"tags", "service"}), "screen-picker");
    EXPECT_EQ(str(env.event, {"tags", "timezone"}), timezone_id());
    EXPECT_EQ(str(exceptions(env.event)[0], {"value"}), "configured");
}

TEST_F(CrashReportingTest, DiagnosticsNeverShowTheDsn)
{
    auto settings = settings_for(server_);
    settings.debug = true;
    ::testing::internal::CaptureStderr();
    {
        auto guard = detail::start(settings);
        capture_error(Error("diagnosed"));
    }
    {
        // A service that has gone away: the failure is diagnosed without its address.
        int closed_port;
        {
            TestServer gone;
            closed_port = gone.port();
        }
        auto unreachable = settings;
        unreachable.dsn.host = "127.0.0.1:" + std::to_string(closed_port);
        auto guard = detail::start(unreachable);
        capture_error(Error("undeliverable"));
    }
    std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(diagnostics.find("[crash-report] "), std::string::npos);
    EXPECT_NE(diagnostics.find("failed to send event"), std::string::npos) << diagnostics;
    EXPECT_EQ(diagnostics.find(kKey), std::string::npos) << diagnostics;
    EXPECT_EQ(diagnostics.find("127.0.0.1"), std::string::npos) << diagnostics;
}

TEST(CrashReportingDsn, Parse)
{
    struct Case {
        const char* text;
        const char* url;  // nullptr: rejected
    };
    const Case cases[] = {
        {"https://0123456789abcdef0123456789abcdef@o1.ingest.example.com/4506",
         "https://o1.ingest.example.com/api/4506/envelope/"},
        {"https://abc@example.com:8443/prefix/path/12/", "https://example.com:8443/prefix/path/api/12/envelope/"},
        {"https://abc:secret@example.com/12", "https://example.com/api/12/envelope/"},
        {"http://abc@127.0.0.1:9000/3", "http://127.0.0.1:9000/api/3/envelope/"},
        {"ftp://abc@example.com/12", nullptr},
        {"https://example.com/12", nullptr},
        {"https://abc@example.com/", nullptr},
        {"https://abc@example.com/project", nullptr},
        {"https://a b@example.com/12", nullptr},
        {"https://abc@exa mple.com/12", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto d = detail::parse_dsn(c.text);
        if (!c.url) {
            EXPECT_FALSE(d) << c.text;
            continue;
        }
        ASSERT_TRUE(d) << c.text;
        EXPECT_EQ(d->envelope_url(), c.url);
    }
}

TEST(CrashReportingTimezone, Sources)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("dravel-tz-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "zoneinfo" / "Europe");
    std::ofstream(root / "zoneinfo" / "Europe" / "Paris") << "TZif";
    fs::create_symlink("/usr/share/zoneinfo/America/New_York", root / "localtime-link");
    fs::create_symlink("../usr/share/zoneinfo/posix/Asia/Tokyo", root / "localtime-posix");
    std::ofstream(root / "plain-localtime") << "TZif";
    std::ofstream(root / "timezone") << "Australia/Sydney\n";
    std::ofstream(root / "bad-timezone") << "../../etc/passwd\n";

    struct Case {
        const char* tz;
        const char* localtime;
        const char* timezone_file;
        const char* expected;
    };
    const Case cases[] = {
        {"Europe/Paris", "localtime-link", "timezone", "Europe/Paris"},
        {":Europe/Paris", "localtime-link", "timezone", "Europe/Paris"},
        {"/usr/share/zoneinfo/Europe/Berlin", "localtime-link", "timezone", "Europe/Berlin"},
        {"Mars/Olympus", "localtime-link", "timezone", "America/New_York"},  // no such zone file
        {"CET-1CEST", "localtime-link", "timezone", "America/New_York"},     // a POSIX rule, not an id
        {nullptr, "localtime-link", "timezone", "America/New_York"},
        {"", "localtime-posix", "timezone", "Asia/Tokyo"},
        {nullptr, "plain-localtime", "timezone", "Australia/Sydney"},
        {nullptr, "missing", "bad-timezone", "Unknown"},
        {nullptr, "missing", "missing", "Unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::timezone_id_from(c.tz, root / c.localtime, root / c.timezone_file, root / "zoneinfo"),
                  c.expected)
            << (c.tz ? c.tz : "(unset)") << " " << c.localtime;
    }
    fs::remove_all(root);
}

} // namespace
