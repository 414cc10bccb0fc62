// The audio output detect loop with a scripted device layer, and the service
// as a child process against a private sound server.

#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include <dravel_async/runtime.hpp>
#include <dravel_async/asio.hpp>
#include <dravel_async/interval.hpp>
#include <dravel_test_display/servers.hpp>

#include "service/services/audio_output_detect.hpp"

namespace aod = dravel::service::services::audio_output_detect;
using namespace std::chrono_literals;
using dravel_error::Result;

namespace {

using Devices = std::vector<aod::AudioOutputDevice>;

// A device layer that answers from a script (the last answer repeats) and a
// sender that records what would reach the main process.
struct Script {
    std::mutex mutex;
    std::deque<Result<Devices>> answers;
    std::vector<Devices> sent;
    int listings = 0;
    bool refuse_sends = false;

    Result<Devices> list()
    {
        std::lock_guard lock(mutex);
        ++listings;
        auto r = answers.front();
        if (answers.size() > 1) answers.pop_front();
        return r;
    }
};

struct Harness {
    Script script;
    std::unique_ptr<dravel_async::Runtime> rt = *dravel_async::Runtime::start({.worker_threads = 1});
    dravel_async::CancellationToken token;
    std::pair<dravel_async::Sender<aod::AudioOutputDetectMainMessage>, dravel_async::Receiver<aod::AudioOutputDetectMainMessage>>
        channel = dravel_async::mailbox<aod::AudioOutputDetectMainMessage>(32);
    std::optional<dravel_async::JoinHandle<Result<void>>> run;

    void start(std::chrono::milliseconds period)
    {
        aod::Lister list = [this] { return script.list(); };
        aod::Send send = [this](aod::AudioOutputDetectServiceMessage m) -> dravel_async::Awaitable<Result<void>> {
            std::lock_guard lock(script.mutex);
            if (script.refuse_sends) co_return dravel_error::fail("Service IPC channel closed");
            script.sent.push_back(std::get<0>(m.value).value);
            co_return Result<void>{};
        };
        run = rt->spawn(aod::run_detection(list, send, std::move(channel.second), token, period));
    }
    std::size_t sent()
    {
        std::lock_guard lock(script.mutex);
        return script.sent.size();
    }
    int listings()
    {
        std::lock_guard lock(script.mutex);
        return script.listings;
    }
};

template <class F>
bool eventually(F f, std::chrono::milliseconds bound = 5000ms)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return f();
}

const aod::AudioOutputDevice kSpeakers{"Speakers", "Speakers", true};
const aod::AudioOutputDevice kHeadset{"Headset", "Headset", false};

TEST(AudioOutputDetect, SendsOnceAtStartAndAgainOnlyOnAChange)
{
    Harness h;
    h.script.answers = {Devices{}, Devices{}, Devices{kSpeakers}, Devices{kSpeakers}};
    h.start(3600s);
    // The empty list still goes out at start; the timer's first tick lists again and sends nothing.
    ASSERT_TRUE(eventually([&] { return h.listings() >= 2; }));
    EXPECT_EQ(h.sent(), 1u);
    // A requested rescan that finds a new device sends it; the next one, unchanged, does not.
    ASSERT_TRUE(h.channel.first.try_send(aod::AudioOutputDetectMainMessage::RequestRescan));
    ASSERT_TRUE(eventually([&] { return h.sent() == 2; }));
    ASSERT_TRUE(h.channel.first.try_send(aod::AudioOutputDetectMainMessage::RequestRescan));
    ASSERT_TRUE(eventually([&] { return h.listings() >= 4; }));
    EXPECT_EQ(h.sent(), 2u);
    EXPECT_EQ(h.script.sent[1], Devices{kSpeakers});
    // Closing the message channel ends the handler with success.
    h.channel.first = {};
    auto r = h.run->join_blocking();
    ASSERT_TRUE(r && *r);
}

TEST(AudioOutputDetect, OrderAndDefaultChangesAreChanges)
{
    Harness h;
    auto headset_default = kHeadset;
    headset_default.is_default = true;
    auto speakers_plain = kSpeakers;
    speakers_plain.is_default = false;
    h.script.answers = {Devices{kSpeakers, kHeadset}, Devices{kHeadset, kSpeakers},
                        Devices{speakers_plain, headset_default}};
    h.start(20ms);
    ASSERT_TRUE(eventually([&] { return h.sent() == 3; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(h.sent(), 3u);
    h.token.cancel();
    auto r = h.run->join_blocking();
    ASSERT_TRUE(r && *r);
}

TEST(AudioOutputDetect, ALaterListingFailureIsOnlyLogged)
{
    Harness h;
    h.script.answers = {Devices{kSpeakers}, dravel_error::fail("Failed to enumerate output devices: gone"),
                        Devices{kHeadset}};
    h.start(20ms);
    ASSERT_TRUE(eventually([&] { return h.sent() == 2; }));
    EXPECT_EQ(h.script.sent[1], Devices{kHeadset});
    h.token.cancel();
    ASSERT_TRUE(*h.run->join_blocking());
}

TEST(AudioOutputDetect, AFirstListingFailureOrASendFailureEndsTheHandler)
{
    {
        Harness h;
        h.script.answers = {dravel_error::fail("Failed to enumerate output devices: no server")};
        h.start(20ms);
        auto r = h.run->join_blocking();
        ASSERT_TRUE(r);
        ASSERT_FALSE(*r);
        EXPECT_EQ(r->error().display(), "Failed to enumerate output devices: no server");
        EXPECT_EQ(h.sent(), 0u);
    }
    {
        Harness h;
        h.script.answers = {Devices{}, Devices{kSpeakers}};
        h.script.refuse_sends = true;
        h.start(20ms);
        auto r = h.run->join_blocking();
        ASSERT_TRUE(r);
        ASSERT_FALSE(*r);
        EXPECT_EQ(r->error().display(), "Service IPC channel closed");
    }
}

TEST(AudioOutputDetect, ListsTheSoundServersSinks)
{
    dravel_test::SoundServer server;
    dravel_test::ScopedEnvironment env(server.environment());
    auto devices = aod::list_output_devices();
    ASSERT_TRUE(devices) << devices.error().detailed();
    ASSERT_FALSE(devices->empty());
    int defaults = 0;
    for (const auto& d : *devices) {
        EXPECT_EQ(d.id, d.name);
        defaults += d.is_default;
    }
    EXPECT_EQ(defaults, 1);
}

} // namespace

#include "service/handle.hpp"
#include "service/support.hpp"

namespace {

TEST(AudioOutputDetectProcess, TheChildReportsTheSinksAndEndsOnExit)
{
    dravel_test::SoundServer server;
    dravel_test::ScopedEnvironment env(server.environment());
    service_test::Main m;
    auto outcome = m.rt->block_on([](dravel::ipc::IpcManager ipc) -> dravel_async::Awaitable<std::string> {
        dravel::service::handle::SpawnOptions options;
        options.name = "audio_output_detect";
        options.args = dravel_json::Value::empty_object();
        options.program = DRAVEL_EXE;
        auto h = co_await dravel::service::handle::ServiceHandle::spawn(std::move(options), std::move(ipc));
        if (!h) co_return "spawn: " + h.error().display();
        auto rx = h->take_receiver();
        if (!rx) co_return "receiver: " + rx.error().display();
        dravel_async::Interval deadline(10s, dravel_async::Clock::now() + 10s);
        auto next = co_await dravel_async::select(*rx, deadline);
        if (next.index() == 1) co_return "no message in 10 s";
        auto first = std::get<0>(std::move(next));
        if (!first) co_return "no message";
        auto message = dravel_json::from_value<aod::AudioOutputDetectServiceMessage>(*first);
        if (!message) co_return "unreadable: " + message.error().display();
        co_await h->terminate(std::chrono::seconds(3));
        const auto status = h->status();
        if (!status.success) co_return "did not end with success";
        co_return std::to_string(std::get<0>(message->value).value.size());
    }(m.ipc));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, "2");  // the test sink and the sink the sine plays into
}

} // namespace
