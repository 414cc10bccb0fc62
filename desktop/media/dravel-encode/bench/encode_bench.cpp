// Encoding 60 s of 1080p30 BGRA frames with the encoder's settings (libx264,
// 30 Mbit/s, point-sampled conversion to YUV420P), beside the ffmpeg command
// encoding the same raw frames with the same settings.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <dravel_media_testing/fixtures.hpp>

#include "dravel_encode/encoder.hpp"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kDistinct = 10, kFrames = 1800;

// Ten distinct frames of the test pattern, as raw BGRA.
const std::filesystem::path& raw_frames()
{
    static const auto path = dravel_media_testing::fixture(
        "bench_frames.bgra", "-f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 10 -f rawvideo -pix_fmt bgra");
    return path;
}

std::vector<dravel_sample::VideoSampleHandle> load_frames()
{
    std::ifstream in(raw_frames(), std::ios::binary);
    std::vector<dravel_sample::VideoSampleHandle> frames;
    const std::size_t size = std::size_t(kWidth) * kHeight * 4;
    for (int i = 0; i < kDistinct; ++i) {
        std::vector<std::byte> px(size);
        in.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(size));
        std::vector<dravel_sample::VideoSamplePacketOwnedDataPlane> planes;
        planes.push_back({std::move(px), kWidth * 4});
        frames.push_back(std::make_shared<dravel_sample::MemoryVideoSample>(
            kWidth, kHeight, dravel_time::Time{0, 30}, dravel_sample::VideoSampleFormat::BGRA, std::move(planes)));
    }
    return frames;
}

void BM_Encode(benchmark::State& state)
{
    const auto frames = load_frames();
    const auto out = dravel_media_testing::temp_dir() / "bench_out.mp4";
    for (auto _ : state) {
        auto e = dravel_encode::create_encoder({.path = out, .video = true});
        if (!e) {
            state.SkipWithError(e.error().message().c_str());
            return;
        }
        for (int i = 0; i < kFrames; ++i) {
            auto f = dravel_sample::with_time(frames[i % kDistinct], dravel_time::Time{i, 30});
            if (!(*e)->send_video_sample(std::move(f))) state.SkipWithError("send failed");
        }
        if (!(*e)->finish()) state.SkipWithError("finish failed");
    }
}

// A recording's file: fragmented, flushed every `range(0)` frames as the encode
// worker does (8 frames at 30 frames per second is its quarter second), or
// never (0). 20 s of 1080p30.
void BM_EncodeLive(benchmark::State& state)
{
    const auto frames = load_frames();
    const auto out = dravel_media_testing::temp_dir() / "bench_live.mp4";
    const int flush_every = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto e = dravel_encode::create_encoder({.path = out, .video = true, .fragmented = true});
        if (!e) {
            state.SkipWithError(e.error().message().c_str());
            return;
        }
        for (int i = 0; i < kFrames / 3; ++i) {
            auto f = dravel_sample::with_time(frames[i % kDistinct], dravel_time::Time{i, 30});
            if (!(*e)->send_video_sample(std::move(f))) state.SkipWithError("send failed");
            if (flush_every > 0 && i % flush_every == flush_every - 1 && !(*e)->flush()) state.SkipWithError("flush failed");
        }
        if (!(*e)->finish()) state.SkipWithError("finish failed");
    }
}

void BM_FfmpegLibx264(benchmark::State& state)
{
    const auto out = dravel_media_testing::temp_dir() / "bench_ffmpeg.mp4";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::string cmd = "ffmpeg -nostdin -y -hide_banner -loglevel error -f rawvideo -pix_fmt bgra -s 1920x1080 "
                                "-r 30 -i '" + raw_frames().string() +
                                "' -vf loop=loop=-1:size=10:start=0 -frames:v 1800 -sws_flags neighbor -pix_fmt yuv420p -c:v libx264 -b:v 30M '" +
                                out.string() + "'";
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

} // namespace

BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EncodeLive)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FfmpegLibx264)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
