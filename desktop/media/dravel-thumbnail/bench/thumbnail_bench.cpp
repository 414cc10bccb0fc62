// A thumbnail of a 1080p file, beside the ffmpeg command making a 200-pixel
// JPEG of its first frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include <dravel_media_testing/fixtures.hpp>

#include "dravel_thumbnail/thumbnail.hpp"

namespace {

std::filesystem::path source()
{
    return dravel_media_testing::fixture(
        "bench_thumb_1080p.mp4",
        "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 -c:v libx264 -preset veryfast -pix_fmt yuv420p");
}

// At the start (no seek), and 5 s in: the seek decodes from the key frame before it.
void BM_Thumbnail(benchmark::State& state)
{
    const auto path = source();
    const double at = static_cast<double>(state.range(0));
    for (auto _ : state) {
        auto t = dravel_thumbnail::generate_thumbnail({path, at, 200, 200});
        if (!t) state.SkipWithError(t.error().message().c_str());
    }
}

void BM_FfmpegThumbnail(benchmark::State& state)
{
    const auto path = source();
    const auto out = dravel_media_testing::temp_dir() / "thumb.jpg";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::string cmd = "ffmpeg -nostdin -y -hide_banner -loglevel error -ss " +
                                std::to_string(state.range(0)) + " -i '" + path.string() +
                                "' -frames:v 1 -vf scale=200:-1:flags=lanczos -q:v 3 '" + out.string() + "'";
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

} // namespace

BENCHMARK(BM_Thumbnail)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FfmpegThumbnail)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
