#pragma once

// Fakes for the recording session's tests: an encoder that records what it
// is given (and can be told to fail or to hold), a clock the test moves, and
// a project medias folder.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <dravel_encode/encoder.hpp>
#include <dravel_sample/sample.hpp>

#include "service/services/local_capture/record/session.hpp"

namespace session_test {

namespace lc = dravel::service::services::local_capture;
namespace rec = dravel::service::services::local_capture::record;
using dravel_time::Time;

inline Time secs(double s) { return Time{static_cast<std::int64_t>(s * 1e9 + (s >= 0 ? 0.5 : -0.5)), 1'000'000'000}; }

inline dravel_sample::VideoSampleHandle frame(Time t)
{
    std::vector<dravel_sample::VideoSamplePacketOwnedDataPlane> planes(1);
    planes[0].data.assign(16, std::byte{0x40});
    planes[0].bytes_per_row = 8;
    return std::make_shared<dravel_sample::MemoryVideoSample>(2, 2, t, dravel_sample::VideoSampleFormat::BGRA,
                                                              std::move(planes));
}

inline dravel_sample::AudioSampleHandle audio(Time t, std::uint64_t frames = 480)
{
    return std::make_shared<dravel_sample::VecAudioSample>(48000, dravel_sample::AudioSampleChannelLayout::mono(), t,
                                                           frames, std::vector<float>(frames, 0.25f));
}

// What every fake encoder of a test saw, by file name.
struct EncoderLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::vector<Time>> times;
    std::map<std::string, int> finished;
    std::map<std::string, dravel_encode::EncoderOptions> options;
    // Behaviour, by file name.
    std::set<std::string> fail_create, fail_finish;
    std::map<std::string, int> fail_on_sample;  // fail the n-th sample (1-based)
    bool hold = false;                          // samples wait until released

    void release()
    {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
    std::vector<Time> of(const std::string& name)
    {
        std::lock_guard lock(mutex);
        return times[name];
    }
    int finishes(const std::string& name)
    {
        std::lock_guard lock(mutex);
        return finished[name];
    }
};

class FakeEncoder final : public dravel_encode::Encoder {
public:
    FakeEncoder(std::shared_ptr<EncoderLog> log, std::string name) : keep_(std::move(log)), log_(*keep_), name_(std::move(name)) {}
    dravel_error::Result<void> send_video_sample(dravel_sample::VideoSampleHandle sample) override
    {
        return take(sample->time());
    }
    dravel_error::Result<void> send_audio_sample(dravel_sample::AudioSampleHandle sample) override
    {
        return take(sample->time());
    }
    dravel_error::Result<void> finish() override
    {
        std::lock_guard lock(log_.mutex);
        ++log_.finished[name_];
        log_.changed.notify_all();
        if (log_.fail_finish.count(name_)) return dravel_error::fail("disk full");
        return {};
    }

private:
    dravel_error::Result<void> take(Time t)
    {
        std::unique_lock lock(log_.mutex);
        log_.changed.wait(lock, [&] { return !log_.hold; });
        log_.times[name_].push_back(t);
        log_.changed.notify_all();
        auto n = log_.fail_on_sample.find(name_);
        if (n != log_.fail_on_sample.end() && int(log_.times[name_].size()) == n->second) {
            return dravel_error::fail("codec refused the frame");
        }
        return {};
    }
    // Workers let go by a test may finish after it: they keep the log alive.
    std::shared_ptr<EncoderLog> keep_;
    EncoderLog& log_;
    std::string name_;
};

inline rec::EncoderFactory fake_factory(std::shared_ptr<EncoderLog> log)
{
    return [log](dravel_encode::EncoderOptions options) -> dravel_error::Result<std::unique_ptr<dravel_encode::Encoder>> {
        const std::string name = options.path.filename().string();
        std::lock_guard lock(log->mutex);
        log->options[name] = options;
        if (log->fail_create.count(name)) return dravel_error::fail("Could not open output file");
        return std::unique_ptr<dravel_encode::Encoder>(new FakeEncoder(log, name));
    };
}

// A clock the test moves by hand. It starts at 0, so that as a capture time
// (the session's instants) it reads as secs(0) and sample times from secs()
// lie on the same line.
struct FakeClock {
    std::shared_ptr<lc::MonotonicClock::time_point> at =
        std::make_shared<lc::MonotonicClock::time_point>(lc::MonotonicClock::time_point{});
    void advance(double seconds)
    {
        *at += std::chrono::duration_cast<lc::MonotonicClock::duration>(std::chrono::duration<double>(seconds));
    }
    std::function<lc::MonotonicClock::time_point()> fn() const
    {
        auto p = at;
        return [p] { return *p; };
    }
};

// <tmp>/project/medias, removed at the end.
struct MediaFolder {
    std::filesystem::path root;
    std::filesystem::path medias;
    MediaFolder()
    {
        char tmpl[] = "/tmp/dravel-recording-XXXXXX";
        root = ::mkdtemp(tmpl);
        medias = root / "project" / "medias";
        std::filesystem::create_directories(medias);
    }
    ~MediaFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string path(const std::string& name) const { return (medias / name).string(); }
};

} // namespace session_test

namespace session_test {
template <class F>
bool service_eventually(F f, std::chrono::milliseconds bound = std::chrono::milliseconds(5000))
{
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return f();
}
} // namespace session_test
