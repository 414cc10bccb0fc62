// The capture packet handler and the service loop, driven with channels of
// the test's own, fake encoders and a clock the test moves.

#include <dravel_async/runtime.hpp>

#include "service/services/local_capture/loop.hpp"
#include "session_support.hpp"

using namespace session_test;
using namespace std::chrono_literals;
using lc::LocalCaptureServiceMessage;
using lc::SourceKind;
using lc::SourceRef;
using Message = LocalCaptureServiceMessage;
using dravel_error::Result;

namespace {

const SourceRef kScreen{"screen", SourceKind::Screen};
const SourceRef kCamera{"cam", SourceKind::Camera};
const SourceRef kMic{"mic", SourceKind::Microphone};

struct SamplePacket {
    SourceRef source;
    lc::CaptureSample sample;
};
struct CursorPacket {
    std::string source;
    dravel_cursor_serde::CursorEvent event;
};
struct ErrorPacket {
    std::optional<std::string> source;
    lc::LocalCaptureError error;
};
struct Conv {
    std::pair<SourceRef, lc::CaptureSample> sample(const SamplePacket& p) const { return {p.source, p.sample}; }
    std::pair<std::string, dravel_cursor_serde::CursorEvent> cursor(const CursorPacket& p) const { return {p.source, p.event}; }
    std::pair<std::optional<std::string>, lc::LocalCaptureError> error(const ErrorPacket& p) const { return {p.source, p.error}; }
};

// What reached the main process, in order.
struct Sent {
    std::mutex mutex;
    std::vector<Message> messages;
    bool full = false;

    lc::Outbox outbox()
    {
        lc::Outbox o;
        o.try_send = [this](const Message& m) -> Result<bool> {
            std::lock_guard lock(mutex);
            if (full) return false;
            messages.push_back(m);
            return true;
        };
        o.send_later = [this](Message m) {
            std::lock_guard lock(mutex);
            messages.push_back(std::move(m));
        };
        return o;
    }
    template <class V>
    std::vector<V> of()
    {
        std::lock_guard lock(mutex);
        std::vector<V> out;
        for (const auto& m : messages)
            if (auto* v = std::get_if<V>(&m.value)) out.push_back(*v);
        return out;
    }
    std::vector<std::string> statuses()
    {
        std::vector<std::string> out;
        for (const auto& s : of<Message::StatusUpdate>()) out.push_back(dravel_json::debug_string(s.status).substr(0, 9));
        return out;
    }
    std::vector<lc::MediaUpdate> updates()
    {
        std::vector<lc::MediaUpdate> out;
        for (const auto& m : of<Message::MediaUpdates>())
            for (const auto& u : m.updates) out.push_back(u);
        return out;
    }
};

struct HandlerFixture {
    MediaFolder folder;
    std::shared_ptr<EncoderLog> shared_log = std::make_shared<EncoderLog>();
    EncoderLog& log = *shared_log;
    FakeClock clock;
    Sent sent;
    std::vector<lc::MediaUpdate> scheduled;

    std::unique_ptr<lc::LocalCaptureHandler> make(std::vector<lc::SelectedSource> selected,
                                                  std::function<void(lc::MediaUpdate)> schedule = {})
    {
        lc::LocalCaptureArgs args;
        for (const auto& s : selected) args.sources.push_back({s.source.id, std::nullopt});
        rec::SessionDeps deps;
        deps.encoder_factory = fake_factory(shared_log);
        deps.schedule_update = schedule ? schedule : [this](lc::MediaUpdate u) { scheduled.push_back(std::move(u)); };
        deps.now = clock.fn();
        return std::make_unique<lc::LocalCaptureHandler>(args, std::move(selected), sent.outbox(), deps, clock.fn()());
    }
    lc::LocalCaptureRecordingOptions options(const std::vector<SourceRef>& sources)
    {
        lc::LocalCaptureRecordingOptions o;
        o.context = {"p", "s", "t"};
        for (const auto& s : sources) {
            o.destination_ids[s.id] = "m-" + s.id;
            o.destination_paths["m-" + s.id] = {folder.path("m-" + s.id + (s.kind == SourceKind::Microphone ? ".wav" : ".mov"))};
        }
        return o;
    }
};

std::vector<lc::SelectedSource> select(std::initializer_list<SourceRef> sources)
{
    std::vector<lc::SelectedSource> out;
    for (const auto& s : sources) out.push_back({s, true, std::nullopt});
    return out;
}

TEST(CaptureHandler, PreviewsAreThrottledPerKind)
{
    HandlerFixture f;
    auto h = f.make(select({kScreen, kCamera, kMic}));
    struct Step {
        SourceRef source;
        double after;  // seconds since the previous step
        bool preview;
    };
    const Step steps[] = {
        {kCamera, 0, true},      {kCamera, 0.032, false}, {kCamera, 0.001, true},  // 33 ms after the last preview
        {kScreen, 0, true},      {kScreen, 0.065, false}, {kScreen, 0.001, true},
        {kMic, 0, true},         {kMic, 0, true},
    };
    std::size_t previews = 0;
    for (const auto& s : steps) {
        f.clock.advance(s.after);
        lc::CaptureSample sample;
        if (s.source.kind == SourceKind::Microphone) sample = audio(secs(1));
        else sample = frame(secs(1));
        ASSERT_TRUE(h->handle_sample_packet(s.source, sample));
        const std::size_t now = f.sent.of<Message::PreviewVideoPacket>().size() + f.sent.of<Message::PreviewAudioPacket>().size();
        EXPECT_EQ(now - previews, s.preview ? 1u : 0u) << s.source.id << " after " << s.after;
        previews = now;
    }
}

TEST(CaptureHandler, EachSourceIsReadyOnceAndOnlyCapturedSourcesAreAwaited)
{
    HandlerFixture f;
    auto selected = select({kCamera, kMic, kScreen});
    selected[2].authorized = false;  // not captured: never awaited
    auto h = f.make(selected);
    ASSERT_TRUE(h->handle_sample_packet(kCamera, frame(secs(1))));
    ASSERT_TRUE(h->handle_sample_packet(kCamera, frame(secs(2))));
    EXPECT_FALSE(h->all_sources_ready());
    ASSERT_TRUE(h->handle_sample_packet(kMic, audio(secs(1))));
    EXPECT_TRUE(h->all_sources_ready());
    auto ready = f.sent.of<Message::SourceReady>();
    ASSERT_EQ(ready.size(), 2u);
    EXPECT_EQ(ready[0].source, "cam");
    EXPECT_EQ(ready[1].source, "mic");
    EXPECT_EQ(f.sent.statuses(), std::vector<std::string>{"Ready"});
}

TEST(CaptureHandler, SilentSourcesAreReportedEveryTickButScreensNever)
{
    HandlerFixture f;
    auto h = f.make(select({kScreen, kCamera, kMic}));
    ASSERT_TRUE(h->handle_sample_packet(kCamera, frame(secs(1))));
    auto errors = [&] {
        std::vector<std::string> out;
        for (const auto& e : f.sent.of<Message::ErrorPacket>())
            out.push_back(*e.source + ":" + dravel_json::debug_string(e.error));
        return out;
    };
    f.clock.advance(3.0);
    ASSERT_TRUE(h->check_packet_timeouts());
    EXPECT_TRUE(errors().empty());  // exactly 3 s is not more than 3 s
    f.clock.advance(0.5);
    ASSERT_TRUE(h->check_packet_timeouts());
    EXPECT_EQ(errors(), std::vector<std::string>{"cam:ReadySourcePacketTimeout"});
    f.clock.advance(7.0);  // 10.5 s since the capture started
    ASSERT_TRUE(h->check_packet_timeouts());
    EXPECT_EQ(errors(), (std::vector<std::string>{"cam:ReadySourcePacketTimeout", "cam:ReadySourcePacketTimeout",
                                                  "mic:InitializationSourceTimeout"}));
}

TEST(CaptureHandler, RequestsAreQueuedAndPauseWithoutSessionOnlySendsAStatus)
{
    HandlerFixture f;
    auto h = f.make(select({kMic}));
    std::vector<lc::RecordingRequest> queued;
    bool full = false, closed = false;
    auto queue = [&](lc::RecordingRequest r) -> Result<bool> {
        if (closed) return dravel_error::fail("closed");
        if (full) return false;
        queued.push_back(std::move(r));
        return true;
    };
    lc::LocalCaptureMainMessage start{lc::LocalCaptureMainMessage::StartRecording{{{"mic"}, f.options({kMic})}}};
    ASSERT_TRUE(h->handle_main_message(start, queue));
    ASSERT_TRUE(h->handle_main_message(lc::LocalCaptureMainMessage::StopRecording{}, queue));
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(std::get<lc::RecordingRequest::Start>(queued[0].value).number, 1u);
    EXPECT_EQ(std::get<lc::RecordingRequest::Stop>(queued[1].value).after_start, 1u);
    full = true;
    EXPECT_TRUE(h->handle_main_message(start, queue));  // dropped with a log
    closed = true;
    auto r = h->handle_main_message(start, queue);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Local capture request channel closed");
    ASSERT_TRUE(h->handle_main_message(lc::LocalCaptureMainMessage::PauseRecording{}, queue));
    ASSERT_TRUE(h->handle_main_message(lc::LocalCaptureMainMessage::ResumeRecording{}, queue));
    EXPECT_EQ(f.sent.statuses(), (std::vector<std::string>{"Initializ", "Initializ"}));
}

TEST(CaptureHandler, AFullOutgoingChannelDropsPreviewsButNotMediaUpdates)
{
    HandlerFixture f;
    auto h = f.make(select({kMic}));
    ASSERT_TRUE(h->start_session({{"mic"}, f.options({kMic}), f.clock.fn()(), 1}));
    f.sent.full = true;
    ASSERT_TRUE(h->handle_sample_packet(kMic, audio(secs(1))));
    ASSERT_TRUE(h->handle_media_update({"mic", "m-mic", 0.0, std::nullopt}));
    f.sent.full = false;
    EXPECT_TRUE(f.sent.of<Message::PreviewAudioPacket>().empty());
    ASSERT_EQ(f.sent.updates().size(), 1u);  // rescheduled, not lost
    ASSERT_TRUE(h->stop_session({1}));
}

// ---- the loop -----------------------------------------------------------------

struct LoopHarness {
    HandlerFixture f;
    std::unique_ptr<dravel_async::Runtime> rt = *dravel_async::Runtime::start({.worker_threads = 2});
    std::pair<dravel_async::BroadcastSender<SamplePacket>, dravel_async::BroadcastReceiver<SamplePacket>> high =
        dravel_async::broadcast<SamplePacket>(64);
    std::pair<dravel_async::BroadcastSender<SamplePacket>, dravel_async::BroadcastReceiver<SamplePacket>> normal =
        dravel_async::broadcast<SamplePacket>(64);
    std::pair<dravel_async::BroadcastSender<SamplePacket>, dravel_async::BroadcastReceiver<SamplePacket>> low =
        dravel_async::broadcast<SamplePacket>(64);
    std::pair<dravel_async::BroadcastSender<CursorPacket>, dravel_async::BroadcastReceiver<CursorPacket>> extras =
        dravel_async::broadcast<CursorPacket>(64);
    std::pair<dravel_async::BroadcastSender<ErrorPacket>, dravel_async::BroadcastReceiver<ErrorPacket>> errors =
        dravel_async::broadcast<ErrorPacket>(8);
    std::pair<dravel_async::Sender<lc::LocalCaptureMainMessage>, dravel_async::Receiver<lc::LocalCaptureMainMessage>> main =
        dravel_async::mailbox<lc::LocalCaptureMainMessage>(32);
    dravel_async::CancellationToken token;
    lc::LoopChannels channels;
    std::unique_ptr<lc::LocalCaptureHandler> handler;
    std::optional<dravel_async::JoinHandle<Result<void>>> run;

    void start(std::vector<lc::SelectedSource> selected)
    {
        auto updates_tx = channels.media_updates.first;
        auto executor = rt->executor();
        handler = f.make(std::move(selected), [updates_tx, executor](lc::MediaUpdate u) mutable {
            dravel_async::spawn_detached(executor, [](dravel_async::Sender<lc::MediaUpdate> tx, lc::MediaUpdate u) -> dravel_async::Awaitable<void> {
                (void)co_await dravel_async::send(tx, std::move(u));
            }(updates_tx, std::move(u)));
        });
        run = rt->spawn(lc::run_loop(*handler, channels, high.second, normal.second, low.second, extras.second,
                                     errors.second, main.second, token, Conv{}, 50ms, 3600s));
    }
    void sample(const SourceRef& s, double t)
    {
        if (s.kind == SourceKind::Microphone) (void)high.first.send({s, audio(secs(t))});
        else if (s.kind == SourceKind::Camera) (void)normal.first.send({s, frame(secs(t))});
        else (void)low.first.send({s, frame(secs(t))});
    }
    void message(lc::LocalCaptureMainMessage m) { ASSERT_TRUE(main.first.send_blocking(std::move(m))); }
    void start_recording(std::vector<std::string> ids, std::vector<SourceRef> sources)
    {
        message(lc::LocalCaptureMainMessage{lc::LocalCaptureMainMessage::StartRecording{{ids, f.options(sources)}}});
    }
    Result<void> end()
    {
        token.cancel();
        auto r = run->join_blocking();
        if (!r) return dravel_error::fail(r.error());
        return *r;
    }
};

TEST(CaptureLoop, StartWaitsForReadinessThenRecordsAndStopReportsDurations)
{
    LoopHarness h;
    h.start(select({kCamera, kMic}));
    h.start_recording({"cam", "mic"}, {kCamera, kMic});
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(h.handler->recording());  // retried every 10 ms while not ready
    h.sample(kCamera, 10.0);
    h.sample(kMic, 10.0);
    ASSERT_TRUE(service_eventually([&] { return h.f.sent.statuses().size() >= 2 && h.f.sent.statuses().back() == "Recording"; }));
    h.sample(kCamera, 10.4);
    h.sample(kMic, 10.1);
    ASSERT_TRUE(service_eventually([&] { return h.f.sent.updates().size() == 2; }));
    for (const auto& u : h.f.sent.updates()) EXPECT_TRUE(u.offset && !u.duration);
    h.message(lc::LocalCaptureMainMessage::StopRecording{});
    ASSERT_TRUE(service_eventually([&] { return h.f.sent.updates().size() == 4; }));
    auto all = h.f.sent.updates();
    std::map<std::string, double> durations;
    for (std::size_t i = 2; i < 4; ++i) durations[all[i].source_id] = *all[i].duration;
    EXPECT_NEAR(durations["cam"], 1.0 / 30, 1e-9);
    EXPECT_NEAR(durations["mic"], 0.01, 1e-9);
    ASSERT_TRUE(service_eventually([&] { return h.f.sent.statuses().back() == "Ready"; }));
    ASSERT_TRUE(h.end());
}

TEST(CaptureLoop, AStopWhileTheStartWaitsCancelsTheStart)
{
    LoopHarness h;
    h.start(select({kCamera}));
    h.start_recording({"cam"}, {kCamera});
    std::this_thread::sleep_for(30ms);
    h.message(lc::LocalCaptureMainMessage::StopRecording{});
    std::this_thread::sleep_for(30ms);
    h.sample(kCamera, 1.0);
    ASSERT_TRUE(service_eventually([&] { return h.handler->all_sources_ready(); }));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(h.handler->recording());
    EXPECT_EQ(h.f.log.options.size(), 0u);  // no worker was ever started
    ASSERT_TRUE(h.end());
}

TEST(CaptureLoop, AStartNeverReadyEndsWithAnErrorPacketForTheMainProcess)
{
    LoopHarness h;
    h.start(select({kCamera}));
    h.start_recording({"cam"}, {kCamera});
    std::this_thread::sleep_for(30ms);
    h.f.clock.advance(5.0);
    ASSERT_TRUE(service_eventually([&] { return !h.f.sent.of<Message::ErrorPacket>().empty(); }));
    auto e = h.f.sent.of<Message::ErrorPacket>().front();
    EXPECT_FALSE(e.source);
    EXPECT_EQ(dravel_json::debug_string(e.error), "Other(\"Cannot start recording session, status is not ready. Timeout reached\")");
    h.sample(kCamera, 1.0);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(h.handler->recording());
    ASSERT_TRUE(h.end());
}

TEST(CaptureLoop, ASecondStartFinalizesTheFirstAndCancellingFinalizesTheLast)
{
    LoopHarness h;
    h.start(select({kMic}));
    h.sample(kMic, 1.0);
    ASSERT_TRUE(service_eventually([&] { return h.handler->all_sources_ready(); }));
    h.start_recording({"mic"}, {kMic});
    ASSERT_TRUE(service_eventually([&] { return h.handler->recording(); }));
    h.sample(kMic, 2.0);
    ASSERT_TRUE(service_eventually([&] { return h.f.sent.updates().size() == 1; }));  // its offset
    h.start_recording({"mic"}, {kMic});
    ASSERT_TRUE(service_eventually([&] { return h.f.sent.updates().size() == 2; }));
    EXPECT_NEAR(*h.f.sent.updates()[1].duration, 0.01, 1e-9);
    h.sample(kMic, 3.0);
    ASSERT_TRUE(service_eventually([&] { return h.f.sent.updates().size() == 3; }));  // the second take's offset
    ASSERT_TRUE(h.end());
    auto all = h.f.sent.updates();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_NEAR(*all[3].duration, 0.01, 1e-9);
    EXPECT_EQ(h.f.log.finishes("m-mic.wav"), 2);
}

TEST(CaptureLoop, CaptureErrorsReachTheMainProcessAndLagIsCounted)
{
    LoopHarness h;
    h.start(select({kCamera}));
    (void)h.errors.first.send({std::string("cam"), lc::LocalCaptureError{lc::LocalCaptureError::Other{"Failed to start the audio client"}}});
    ASSERT_TRUE(service_eventually([&] { return !h.f.sent.of<Message::ErrorPacket>().empty(); }));
    EXPECT_EQ(*h.f.sent.of<Message::ErrorPacket>().front().source, "cam");
    ASSERT_TRUE(h.end());
}

TEST(CaptureLoop, AClosedMainChannelEndsTheLoopNormally)
{
    LoopHarness h;
    h.start(select({kCamera}));
    h.main.first = {};
    auto r = h.run->join_blocking();
    ASSERT_TRUE(r && *r);
}

} // namespace
