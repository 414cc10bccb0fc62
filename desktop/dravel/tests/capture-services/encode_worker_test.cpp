// An encode worker writes out what its encoder holds when no further sample
// comes, from its own thread, and stops when that fails.

#include <atomic>
#include <thread>

#include "service/services/local_capture/record/encoder.hpp"
#include "session_support.hpp"

using namespace session_test;
using namespace std::chrono_literals;

namespace {

// Counts flushes; a sample leaves it waiting for one, as a fragmented file does.
struct FlushLog {
    std::mutex mutex;
    int samples = 0, flushes = 0, finishes = 0;
    bool fail_flush = false;
    std::thread::id sample_thread, flush_thread;
    std::optional<std::chrono::steady_clock::time_point> unflushed;
    int count(int FlushLog::*field)
    {
        std::lock_guard lock(mutex);
        return this->*field;
    }
};

class FlushingEncoder final : public dravel_encode::Encoder {
public:
    explicit FlushingEncoder(std::shared_ptr<FlushLog> log) : log_(std::move(log)) {}
    dravel_error::Result<void> send_video_sample(dravel_sample::VideoSampleHandle) override
    {
        std::lock_guard lock(log_->mutex);
        ++log_->samples;
        log_->sample_thread = std::this_thread::get_id();
        if (!log_->unflushed) log_->unflushed = std::chrono::steady_clock::now();
        return {};
    }
    dravel_error::Result<void> send_audio_sample(dravel_sample::AudioSampleHandle) override { return {}; }
    dravel_error::Result<void> finish() override
    {
        std::lock_guard lock(log_->mutex);
        ++log_->finishes;
        return {};
    }
    dravel_error::Result<void> flush() override
    {
        std::lock_guard lock(log_->mutex);
        ++log_->flushes;
        log_->flush_thread = std::this_thread::get_id();
        if (log_->fail_flush) return dravel_error::fail("No space left on device");
        log_->unflushed.reset();
        return {};
    }
    std::optional<std::chrono::steady_clock::time_point> unflushed_since() const override
    {
        std::lock_guard lock(log_->mutex);
        return log_->unflushed;
    }

private:
    std::shared_ptr<FlushLog> log_;
};

rec::EncoderFactory flushing_factory(std::shared_ptr<FlushLog> log)
{
    return [log](dravel_encode::EncoderOptions) -> dravel_error::Result<std::unique_ptr<dravel_encode::Encoder>> {
        return std::unique_ptr<dravel_encode::Encoder>(new FlushingEncoder(log));
    };
}

dravel_encode::EncoderOptions video_options()
{
    dravel_encode::EncoderOptions o;
    o.path = "unused.mov";
    o.video = true;
    return o;
}

} // namespace

TEST(EncodeWorker, WritesOutWhatWaitsWhenNoFurtherSampleComes)
{
    auto log = std::make_shared<FlushLog>();
    auto worker = rec::start_encode_worker("screen", video_options(), flushing_factory(log));
    ASSERT_TRUE(worker) << worker.error().display();
    // Nothing sent: nothing to flush.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(log->count(&FlushLog::flushes), 0);

    ASSERT_TRUE(worker->requests.try_send(rec::EncodeRequest{rec::EncodeRequest::Video{frame(secs(0))}}));
    ASSERT_TRUE(service_eventually([&] { return log->count(&FlushLog::flushes) == 1; }, 10s));
    {
        std::lock_guard lock(log->mutex);
        EXPECT_EQ(log->samples, 1);
        EXPECT_EQ(log->flush_thread, log->sample_thread);  // the one thread that writes the file
    }
    // Everything is out: no further flush until another sample comes.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(log->count(&FlushLog::flushes), 1);

    // Samples that keep coming are written out along the way too, not only
    // once they stop.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; std::chrono::steady_clock::now() - start < 1200ms; ++i) {
        ASSERT_TRUE(worker->requests.send_blocking(rec::EncodeRequest{rec::EncodeRequest::Video{frame(secs(i / 30.0))}}));
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(log->count(&FlushLog::flushes), 2);

    ASSERT_TRUE(worker->requests.send_blocking(rec::EncodeRequest{rec::EncodeRequest::Finalize{}}));
    ASSERT_TRUE(rec::await_finalization(*worker));
    EXPECT_EQ(log->count(&FlushLog::finishes), 1);
}

TEST(EncodeWorker, AFailedFlushEndsTheWorker)
{
    auto log = std::make_shared<FlushLog>();
    log->fail_flush = true;
    auto worker = rec::start_encode_worker("screen", video_options(), flushing_factory(log));
    ASSERT_TRUE(worker) << worker.error().display();
    ASSERT_TRUE(worker->requests.try_send(rec::EncodeRequest{rec::EncodeRequest::Video{frame(secs(0))}}));
    // The worker ends with the failure; its queue closes, so offers fail.
    ASSERT_TRUE(service_eventually([&] { return worker->requests.is_closed(); }, 10s));
    EXPECT_EQ(log->count(&FlushLog::flushes), 1);
    auto finalized = rec::await_finalization(*worker);
    ASSERT_FALSE(finalized);
    EXPECT_EQ(finalized.error().display(), "Worker crashed");
    EXPECT_EQ(log->count(&FlushLog::finishes), 0);
}
