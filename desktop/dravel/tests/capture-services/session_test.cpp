// The recording session: destinations, workers, timing across pauses, start
// offsets, cursor events, skipped and crashed workers, finalisation.

#include <map>
#include <set>
#include <thread>

#include <dravel_cursor_serde/serde.hpp>

#include "session_support.hpp"

using namespace session_test;
using namespace std::chrono_literals;
using lc::SourceKind;
using lc::SourceRef;

namespace {

struct Fixture {
    MediaFolder folder;
    std::shared_ptr<EncoderLog> shared_log = std::make_shared<EncoderLog>();
    EncoderLog& log = *shared_log;
    FakeClock clock;
    std::vector<lc::MediaUpdate> offsets;
    lc::CachedFrames cached;

    lc::LocalCaptureRecordingOptions options(const std::vector<SourceRef>& sources, std::set<std::string> cursor = {})
    {
        lc::LocalCaptureRecordingOptions o;
        o.context = {"p", "s", "t"};
        for (const auto& s : sources) {
            const std::string media = "m-" + s.id;
            o.destination_ids[s.id] = media;
            o.destination_paths[media] = {folder.path(media + (s.kind == SourceKind::Microphone ? ".wav" : ".mov"))};
            if (cursor.count(s.id)) o.destination_cursor_tracking_paths[media] = {folder.path(media + ".cursor")};
        }
        o.preferred_video_encoder = dravel_store::VideoEncoderKind::Hardware;
        return o;
    }
    rec::SessionDeps deps()
    {
        rec::SessionDeps d;
        d.encoder_factory = fake_factory(shared_log);
        d.schedule_update = [this](lc::MediaUpdate u) { offsets.push_back(std::move(u)); };
        d.now = clock.fn();
        return d;
    }
    dravel_error::Result<rec::RecordingSession> start(const std::vector<SourceRef>& sources, std::set<std::string> cursor = {})
    {
        return rec::RecordingSession::start(sources, options(sources, cursor), cached, deps());
    }
};

const SourceRef kScreen{"screen", SourceKind::Screen};
const SourceRef kCamera{"cam", SourceKind::Camera};
const SourceRef kMic{"mic", SourceKind::Microphone};

TEST(RecordingSession, EncodersPerKindAndPausedTimeRemoved)
{
    Fixture f;
    auto s = f.start({kScreen, kMic});
    ASSERT_TRUE(s) << s.error().display();
    // Video only for screens, audio only (float PCM) for microphones; fragmented, highest level.
    EXPECT_TRUE(f.log.options["m-screen.mov"].video);
    EXPECT_FALSE(f.log.options["m-screen.mov"].audio);
    EXPECT_FALSE(f.log.options["m-mic.wav"].video);
    EXPECT_EQ(f.log.options["m-mic.wav"].audio, dravel_encode::AudioCodec::Wav);
    EXPECT_TRUE(f.log.options["m-mic.wav"].fragmented);
    EXPECT_EQ(f.log.options["m-screen.mov"].quality, dravel_encode::EncoderQuality::High);

    // 2.5 s of completed pauses.
    s->pause();
    f.clock.advance(1.0);
    s->resume();
    f.clock.advance(3.0);
    s->pause();
    f.clock.advance(1.5);
    s->pause();  // a second pause changes nothing
    s->resume();
    s->resume();
    ASSERT_TRUE(s->push_video_sample("screen", frame(secs(100.0))));
    ASSERT_TRUE(s->push_audio_sample("mic", audio(secs(100.0), 4800)));
    EXPECT_DOUBLE_EQ(rec::seconds_of(*s->start_time("screen")), 97.5);
    EXPECT_EQ(s->end_time("screen")->value, secs(97.5).value + 16'666'667);
    EXPECT_DOUBLE_EQ(rec::seconds_of(*s->end_time("mic")), 97.6);
    EXPECT_DOUBLE_EQ(s->recording_time(), 3.0);
    // Samples of sources that are not recorded are ignored.
    EXPECT_TRUE(s->push_video_sample("other", frame(secs(1))));

    auto updates = std::move(*s).finalize(f.cached);
    ASSERT_TRUE(updates) << updates.error().display();
    EXPECT_EQ(f.log.of("m-screen.mov"), std::vector<Time>{secs(97.5)});
    EXPECT_EQ(f.log.of("m-mic.wav"), std::vector<Time>{secs(97.5)});
}

TEST(RecordingSession, StartOffsetsGoOutOnceWhenTheLastSourceStarts)
{
    Fixture f;
    auto s = f.start({kScreen, kCamera, kMic});
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->push_video_sample("screen", frame(secs(10.0))));
    ASSERT_TRUE(s->push_audio_sample("mic", audio(secs(10.1))));
    EXPECT_TRUE(f.offsets.empty());
    ASSERT_TRUE(s->push_video_sample("cam", frame(secs(10.4))));
    ASSERT_TRUE(s->push_video_sample("cam", frame(secs(10.5))));
    ASSERT_EQ(f.offsets.size(), 3u);
    std::map<std::string, double> by_source;
    for (const auto& u : f.offsets) {
        EXPECT_FALSE(u.duration);
        EXPECT_EQ(u.media_id, "m-" + u.source_id);
        by_source[u.source_id] = *u.offset;
    }
    EXPECT_NEAR(by_source["screen"], 0.4, 1e-9);
    EXPECT_NEAR(by_source["cam"], 0.0, 1e-9);
    EXPECT_NEAR(by_source["mic"], 0.3, 1e-9);
}

TEST(RecordingSession, BackwardsTimesAreCountedAndStillEncoded)
{
    Fixture f;
    auto s = f.start({kCamera});
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->push_video_sample("cam", frame(secs(5.1))));
    ASSERT_TRUE(s->push_video_sample("cam", frame(secs(5.0))));
    EXPECT_EQ(s->counters("cam").out_of_order, 1u);
    ASSERT_TRUE(std::move(*s).finalize(f.cached));
    EXPECT_EQ(f.log.of("m-cam.mov").size(), 2u);
}

TEST(RecordingSession, AFullWorkerQueueSkipsAndCountsThenTakesTheNextFrame)
{
    Fixture f;
    auto s = f.start({kCamera});
    ASSERT_TRUE(s);
    f.log.hold = true;
    int skipped_at = -1;
    for (int i = 0; i < 40 && skipped_at < 0; ++i) {
        ASSERT_TRUE(s->push_video_sample("cam", frame(secs(1 + i / 30.0))));
        if (s->counters("cam").encoder_skipped == 1) skipped_at = i;
    }
    // 20 wait in the queue and one in the encoder's hands at most.
    ASSERT_GE(skipped_at, 20);
    ASSERT_LE(skipped_at, 21);
    f.log.release();
    ASSERT_TRUE(std::move(*s).finalize(f.cached));
    EXPECT_EQ(f.log.of("m-cam.mov").size(), std::size_t(skipped_at));
}

TEST(RecordingSession, WhilePausedSamplesAreCountedAndDroppedAndCursorEventsDropped)
{
    Fixture f;
    auto s = f.start({kScreen}, {"screen"});
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->push_video_sample("screen", frame(secs(10.0))));
    s->pause();
    ASSERT_TRUE(s->push_video_sample("screen", frame(secs(10.5))));
    dravel_cursor_serde::CursorEvent e;
    e.time = secs(10.6);
    ASSERT_TRUE(s->push_cursor_event("screen", e));
    EXPECT_EQ(s->counters("screen").total, 2u);
    EXPECT_EQ(s->counters("screen").paused, 1u);
    ASSERT_TRUE(std::move(*s).finalize(f.cached));
    EXPECT_EQ(f.log.of("m-screen.mov").size(), 1u);
    auto reader = dravel_cursor_serde::CursorReader::open(f.folder.medias / "m-screen.cursor");
    ASSERT_TRUE(reader);
    auto first = reader->read_event();
    ASSERT_TRUE(first);
    EXPECT_FALSE(*first);
}

TEST(RecordingSession, CursorEventsCountFromTheScreensFirstFrameWithoutPauses)
{
    Fixture f;
    auto s = f.start({kScreen}, {"screen"});
    ASSERT_TRUE(s);
    dravel_cursor_serde::CursorEvent early;
    early.time = secs(9.0);
    ASSERT_TRUE(s->push_cursor_event("screen", early));  // before the first frame: not kept
    ASSERT_TRUE(s->push_video_sample("screen", frame(secs(10.0))));
    s->pause();
    f.clock.advance(0.5);
    s->resume();
    dravel_cursor_serde::CursorEvent e;
    e.time = secs(12.0);
    e.x = 3;
    e.kind = dravel_cursor_serde::CursorEventKind::ButtonDown;
    ASSERT_TRUE(s->push_cursor_event("screen", e));
    dravel_cursor_serde::CursorEvent other_scale = e;
    other_scale.time = Time{12, 1};
    auto refused = s->push_cursor_event("screen", other_scale);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Failed to difference cursor event time from first associated sample time");
    ASSERT_TRUE(std::move(*s).finalize(f.cached));

    auto reader = dravel_cursor_serde::CursorReader::open(f.folder.medias / "m-screen.cursor");
    ASSERT_TRUE(reader) << reader.error().display();
    auto read = reader->read_event();
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->time, secs(1.5));
    EXPECT_EQ((*read)->kind, dravel_cursor_serde::CursorEventKind::ButtonDown);
    auto end = reader->read_event();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

TEST(RecordingSession, StartFailures)
{
    struct Case {
        const char* name;
        std::function<void(Fixture&, lc::LocalCaptureRecordingOptions&)> edit;
        std::string expected;
    };
    const Case cases[] = {
        {"no destination id", [](Fixture&, auto& o) { o.destination_ids.erase("mic"); }, "No destination ID for source mic"},
        {"no destination path", [](Fixture&, auto& o) { o.destination_paths.erase("m-mic"); },
         "No destination path for media ID m-mic"},
        {"encoder refuses", [](Fixture& f, auto&) { f.log.fail_create.insert("m-mic.wav"); }, "Could not open output file"},
        {"relative path", [](Fixture&, auto& o) { o.destination_paths["m-mic"] = {"medias/m.wav"}; },
         "Refused destination path medias/m.wav: not an absolute path"},
        {"dot dot", [](Fixture& f, auto& o) { o.destination_paths["m-mic"] = {f.folder.path("../../m.wav")}; },
         "Refused destination path " + std::string("%MEDIAS%/../../m.wav") + ": it steps through '.' or '..'"},
        {"not a medias folder", [](Fixture& f, auto& o) { o.destination_paths["m-mic"] = {(f.folder.root / "m.wav").string()}; },
         "Refused destination path %ROOT%/m.wav: not in a project's medias folder"},
        {"linked medias folder",
         [](Fixture& f, auto& o) {
             std::filesystem::create_directories(f.folder.root / "elsewhere" / "real");
             std::filesystem::create_directory_symlink(f.folder.root / "elsewhere" / "real", f.folder.root / "elsewhere" / "medias");
             o.destination_paths["m-mic"] = {(f.folder.root / "elsewhere" / "medias" / "m.wav").string()};
         },
         "Refused destination path %ROOT%/elsewhere/medias/m.wav: the medias folder is reached through a link"},
        {"file is a link",
         [](Fixture& f, auto& o) {
             std::filesystem::create_symlink("/etc/passwd", f.folder.medias / "m-mic.wav");
         },
         "Refused destination path %MEDIAS%/m-mic.wav: it exists and is not a regular file"},
        {"two medias folders",
         [](Fixture& f, auto& o) {
             std::filesystem::create_directories(f.folder.root / "other" / "medias");
             o.destination_paths["m-mic"] = {(f.folder.root / "other" / "medias" / "m.wav").string()};
         },
         "Refused destination path %ROOT%/other/medias/m.wav: not in the same medias folder as the recording's other files"},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto o = f.options({kScreen, kMic});
        c.edit(f, o);
        auto s = rec::RecordingSession::start({kScreen, kMic}, o, f.cached, f.deps());
        ASSERT_FALSE(s) << c.name;
        std::string expected = c.expected;
        for (auto [key, value] : {std::pair<std::string, std::string>{"%MEDIAS%", f.folder.medias.string()},
                                  {"%ROOT%", f.folder.root.string()}}) {
            if (auto at = expected.find(key); at != std::string::npos) expected.replace(at, key.size(), value);
        }
        EXPECT_EQ(s.error().display(), expected) << c.name;
        // The screen's worker, started first, finishes its file by itself.
        EXPECT_TRUE(service_eventually([&] { return f.log.finishes("m-screen.mov") == 1; })) << c.name;
        EXPECT_FALSE(std::filesystem::exists("/etc/passwd.wav"));
    }
}

TEST(RecordingSession, ACrashedEncoderFailsTheNextSampleOfItsSource)
{
    Fixture f;
    f.log.fail_on_sample["m-cam.mov"] = 1;
    auto s = f.start({kCamera, kMic});
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->push_video_sample("cam", frame(secs(1.0))));
    dravel_error::Result<void> next;
    ASSERT_TRUE(service_eventually([&] {
        next = s->push_video_sample("cam", frame(secs(1.1)));
        return !next;
    }));
    EXPECT_EQ(next.error().display(), "Worker crashed");
    // The microphone is unaffected; the finalisation reports the camera and still gives the microphone's duration.
    EXPECT_TRUE(s->push_audio_sample("mic", audio(secs(1.0))));
    auto updates = std::move(*s).finalize(f.cached);
    ASSERT_TRUE(updates) << updates.error().display();
    ASSERT_EQ(updates->size(), 1u);
    EXPECT_EQ(updates->front().source_id, "mic");
}

TEST(RecordingSession, OneSourceWithoutSamplesOrAFailedFinishCostsOnlyItsOwnDuration)
{
    Fixture f;
    f.log.fail_finish.insert("m-cam.mov");
    auto s = f.start({kScreen, kCamera, kMic});
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->push_audio_sample("mic", audio(secs(20.0), 48000)));
    ASSERT_TRUE(s->push_video_sample("cam", frame(secs(20.0))));
    // The screen never delivers a sample.
    auto updates = std::move(*s).finalize(f.cached);
    ASSERT_TRUE(updates) << updates.error().display();
    ASSERT_EQ(updates->size(), 1u);
    EXPECT_EQ(updates->front().source_id, "mic");
    EXPECT_EQ(updates->front().media_id, "m-mic");
    EXPECT_DOUBLE_EQ(*updates->front().duration, 1.0);
    EXPECT_FALSE(updates->front().offset);
}

TEST(RecordingSession, NoSourceFinalizedIsAFailure)
{
    Fixture f;
    auto s = f.start({kCamera});
    ASSERT_TRUE(s);
    auto updates = std::move(*s).finalize(f.cached);
    ASSERT_FALSE(updates);
    EXPECT_EQ(updates.error().display(), "Unable to find start time for encoder");
}

TEST(RecordingSession, AFinishErrorIsAFinalizationError)
{
    Fixture f;
    f.log.fail_finish.insert("m-cam.mov");
    auto s = f.start({kCamera});
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->push_video_sample("cam", frame(secs(1))));
    auto updates = std::move(*s).finalize(f.cached);
    ASSERT_FALSE(updates);
    EXPECT_EQ(updates.error().display(), "Finalization error disk full");
}

TEST(RecordingSession, ADroppedSessionsWorkersFinishTheirFilesThemselves)
{
    Fixture f;
    {
        auto s = f.start({kCamera, kMic});
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->push_video_sample("cam", frame(secs(1))));
    }
    EXPECT_TRUE(service_eventually([&] { return f.log.finishes("m-cam.mov") == 1 && f.log.finishes("m-mic.wav") == 1; }));
    EXPECT_EQ(f.log.of("m-cam.mov").size(), 1u);
}

TEST(RecordingSession, AStaticScreenIsJumpStartedAtTheStartAndExtendedToTheStop)
{
    Fixture f;
    f.clock.advance(100.0);
    // The screen's latest frame arrived long before the recording.
    f.cached["screen"] = lc::CachedFrame{frame(secs(70.0)), f.clock.fn()() - std::chrono::seconds(30)};
    auto s = f.start({kScreen});
    ASSERT_TRUE(s);
    EXPECT_EQ(*s->start_time("screen"), secs(100.0));  // stamped at the start, not 30 s earlier
    f.clock.advance(0.2);
    s->mark_stop();
    f.clock.advance(0.3);  // the loop gets to the stop later: the file still ends at the stop
    auto updates = std::move(*s).finalize(f.cached);
    ASSERT_TRUE(updates) << updates.error().display();
    ASSERT_EQ(updates->size(), 1u);
    EXPECT_NEAR(*updates->front().duration, 0.2, 1e-6);
    // The jump-start frame, then the last frame twice, the second ending at the stop.
    auto times = f.log.of("m-screen.mov");
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[0], secs(100.0));
    EXPECT_EQ(times[2].value - times[1].value, 16'666'667);
    EXPECT_EQ(times[2].value + 16'666'667, secs(100.2).value);
}

// The last frame is repeated up to the stop, never closer than a period to
// the frame before it: two frames that close share one tick of the file.
TEST(RecordingSession, TheLastFrameIsRepeatedUpToTheStopOnePeriodApart)
{
    constexpr double p = 1.0 / 60;
    struct Case {
        const char* what;
        double last_before_stop;        // seconds before the stop
        std::vector<double> repeated;   // repeats, in seconds before the stop
    };
    const Case cases[] = {
        {"still for 0.3 s", 0.3, {2 * p, p}},
        {"3.5 periods", 3.5 * p, {2 * p, p}},
        {"2.05 periods: no room for the earlier repeat", 2.05 * p, {p}},
        {"1.5 periods: the last frame nearly ends at the stop", 1.5 * p, {}},
        {"a period and 0.8 ms", p + 0.0008, {}},
        {"half a period", 0.5 * p, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.clock.advance(100.0);
        auto s = f.start({kScreen});
        ASSERT_TRUE(s);
        const double stop = 101.0;
        const Time last = secs(stop - c.last_before_stop);
        ASSERT_TRUE(s->push_video_sample("screen", frame(last)));
        f.cached["screen"] = lc::CachedFrame{frame(last), f.clock.fn()()};
        f.clock.advance(stop - 100.0);
        s->mark_stop();
        ASSERT_TRUE(std::move(*s).finalize(f.cached));
        auto times = f.log.of("m-screen.mov");
        ASSERT_EQ(times.size(), 1 + c.repeated.size());
        EXPECT_EQ(times[0], last);
        for (std::size_t i = 0; i < c.repeated.size(); ++i) {
            EXPECT_NEAR(double(times[i + 1].value) / 1e9, stop - c.repeated[i], 1e-6) << "repeat " << i;
            EXPECT_GE(times[i + 1].value - times[i].value, 16'666'666) << "repeat " << i;
        }
    }
}

TEST(RecordingSession, StoppingWhilePausedAddsNoSyntheticFrame)
{
    Fixture f;
    auto s = f.start({kScreen});
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->push_video_sample("screen", frame(secs(0.1))));
    f.cached["screen"] = lc::CachedFrame{frame(secs(0.1)), f.clock.fn()()};
    f.clock.advance(0.5);
    s->pause();
    f.clock.advance(0.5);
    ASSERT_TRUE(std::move(*s).finalize(f.cached));
    EXPECT_EQ(f.log.of("m-screen.mov").size(), 1u);
}

// The loop gets to samples a little after they were captured, and to pause,
// resume and stop requests whenever they come: a sample is placed by its
// capture time against the instants of those requests.
TEST(RecordingSession, SamplesArePlacedByTheirCaptureTime)
{
    Fixture f;
    f.clock.advance(10.0);
    auto s = f.start({kCamera, kMic});
    ASSERT_TRUE(s);
    f.clock.advance(1.0);
    s->pause();  // at 11
    f.clock.advance(1.0);
    s->resume();  // at 12: one second paused
    f.clock.advance(1.0);
    s->mark_stop();  // at 13
    f.clock.advance(0.5);

    struct Case {
        double captured;
        std::optional<double> recorded;  // none: not recorded
    };
    // Video, handed over in capture order, all after the requests above.
    const Case frames[] = {
        {9.99, std::nullopt},  // before the start (waited in a queue while the workers started)
        {10.0, 10.0},
        {10.98, 10.98},        // captured before the pause, handled after it
        {11.0, std::nullopt},  // in the pause
        {11.99, std::nullopt},
        {12.0, 11.0},          // after the resume: continues where the pause began
        {12.99, 11.99},
        {13.0, std::nullopt},  // from the stop on
    };
    std::vector<Time> expected;
    for (const auto& c : frames) {
        ASSERT_TRUE(s->push_video_sample("cam", frame(secs(c.captured)))) << c.captured;
        if (c.recorded) expected.push_back(secs(*c.recorded));
    }
    EXPECT_EQ(s->counters("cam").paused, 4u);
    EXPECT_EQ(s->counters("cam").out_of_order, 0u);
    // Audio blocks of 10 ms: one that reaches into the recording belongs to
    // it, one that reaches into the pause does not (the audio after the pause
    // would overlap it).
    const Case blocks[] = {{9.985, std::nullopt}, {9.995, 9.995},         {10.985, 10.985},
                           {10.995, std::nullopt}, {11.995, std::nullopt}, {12.005, 11.005}};
    std::vector<Time> expected_audio;
    for (const auto& c : blocks) {
        ASSERT_TRUE(s->push_audio_sample("mic", audio(secs(c.captured)))) << c.captured;
        if (c.recorded) expected_audio.push_back(secs(*c.recorded));
    }
    auto updates = std::move(*s).finalize(f.cached);
    ASSERT_TRUE(updates) << updates.error().display();
    EXPECT_EQ(f.log.of("m-cam.mov"), expected);
    EXPECT_EQ(f.log.of("m-mic.wav"), expected_audio);
    for (const auto& u : *updates) {
        if (u.source_id == "cam") EXPECT_NEAR(*u.duration, 11.99 + 1.0 / 30 - 10.0, 1e-6);
        if (u.source_id == "mic") EXPECT_NEAR(*u.duration, 11.015 - 9.995, 1e-6);
    }
}

TEST(RecordingSession, CursorEventsFollowTheCaptureTimesOfPausesAndStop)
{
    Fixture f;
    auto s = f.start({kScreen}, {"screen"});
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->push_video_sample("screen", frame(secs(0.5))));
    f.clock.advance(1.0);
    s->pause();
    f.clock.advance(1.0);
    s->resume();
    f.clock.advance(1.0);
    s->mark_stop();
    for (double t : {0.4, 0.9, 1.5, 2.25, 3.1}) {
        dravel_cursor_serde::CursorEvent e;
        e.time = secs(t);
        ASSERT_TRUE(s->push_cursor_event("screen", e)) << t;
    }
    ASSERT_TRUE(std::move(*s).finalize(f.cached));
    auto reader = dravel_cursor_serde::CursorReader::open(f.folder.medias / "m-screen.cursor");
    ASSERT_TRUE(reader) << reader.error().display();
    std::vector<Time> times;
    for (;;) {
        auto e = reader->read_event();
        ASSERT_TRUE(e);
        if (!*e) break;
        times.push_back((*e)->time);
    }
    // 0.4 comes before the first frame, 1.5 lies in the pause, 3.1 after the stop.
    EXPECT_EQ(times, (std::vector<Time>{secs(0.4), secs(0.75)}));
}

TEST(RecordingSession, TheSessionClockIsTheCaptureClock)
{
    // Sessions read instants from the steady clock; capture sources stamp
    // samples from the monotonic clock. Both must be one clock.
    const auto a = rec::capture_time_of(lc::MonotonicClock::now());
    const auto b = *Time::now();
    EXPECT_LT(std::abs(b.value - a.value), 50'000'000);
}

TEST(DurationFromSeconds, RoundsAndRefuses)
{
    auto d = rec::duration_from_seconds(1.0 / 60);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->secs, 0u);
    EXPECT_EQ(d->nanos, 16'666'667u);
    EXPECT_EQ(rec::duration_from_seconds(-0.5).error().display(), "cannot convert float seconds to Duration: value is negative");
    EXPECT_EQ(rec::duration_from_seconds(std::nan("")).error().display(),
              "cannot convert float seconds to Duration: value is either too big or NaN");
    EXPECT_EQ(rec::duration_from_seconds(1.9e19).error().display(),
              "cannot convert float seconds to Duration: value is either too big or NaN");
}

} // namespace
