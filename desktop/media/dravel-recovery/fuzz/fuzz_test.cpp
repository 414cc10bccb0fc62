#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

#include <dravel_decode/decoder.hpp>
#include <dravel_media_testing/fixtures.hpp>

#include "dravel_recovery/recovery.hpp"

using dravel_media_testing::fixture;
using dravel_media_testing::temp_dir;

namespace {

std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One damaged copy: flipped bytes, a size field blown up, a cut, or a repeated chunk.
std::string mutate(std::string bytes, std::mt19937& rng)
{
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n ? n - 1 : 0)(rng); };
    const int kind = static_cast<int>(pick(4));
    if (bytes.empty()) return bytes;
    if (kind == 0) {
        for (std::size_t i = 0, n = 1 + pick(16); i < n; ++i) bytes[pick(bytes.size())] ^= static_cast<char>(1 + pick(255));
    } else if (kind == 1) {
        // Box and chunk sizes sit at 4-byte boundaries near the start of structures.
        for (std::size_t i = 0, n = 1 + pick(4); i < n; ++i) {
            const std::size_t at = pick(bytes.size() / 4) * 4;
            const char big[4] = {'\x7f', '\xff', '\xff', static_cast<char>(pick(256))};
            for (int k = 0; k < 4 && at + k < bytes.size(); ++k) bytes[at + k] = big[k];
        }
    } else if (kind == 2) {
        bytes.resize(pick(bytes.size()));
    } else {
        const std::size_t from = pick(bytes.size());
        const std::size_t len = std::min<std::size_t>(1 + pick(4096), bytes.size() - from);
        bytes.insert(pick(bytes.size()), bytes.substr(from, len));
    }
    return bytes;
}

void decode_some(const std::filesystem::path& path)
{
    auto decoder = dravel_decode::create_decoder({.path = path});
    if (!decoder) return;
    int errors = 0;
    for (int i = 0; i < 400 && errors < 20; ++i) {
        auto s = (*decoder)->next_sample();
        if (!s) {
            ++errors;
            continue;
        }
        if (std::holds_alternative<dravel_decode::End>(*s)) break;
    }
    (void)(*decoder)->seek((*decoder)->duration() / 2);
    for (int i = 0; i < 20; ++i) {
        auto s = (*decoder)->next_sample();
        if (s && std::holds_alternative<dravel_decode::End>(*s)) break;
    }
}

} // namespace

TEST(MediaFuzzTest, DamagedFilesFailCleanly)
{
    const std::vector<std::filesystem::path> seeds = {
        fixture("fz_frag.mp4", "-f lavfi -i testsrc2=size=96x64:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p "
                               "-g 5 -movflags frag_keyframe+empty_moov"),
        fixture("fz_av.mp4", "-f lavfi -i testsrc2=size=96x64:rate=10:duration=1 -f lavfi -i sine=duration=1 "
                             "-c:v libx264 -pix_fmt yuv420p -c:a aac"),
        fixture("fz_mic.wav", "-f lavfi -i sine=sample_rate=16000:duration=0.5 -c:a pcm_f32le"),
        fixture("fz_mic.m4a", "-f lavfi -i sine=duration=0.5 -c:a aac"),
        fixture("fz_mixed.mov", "-f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -c:v mpeg4"),
    };
    std::mt19937 rng(20261217);
    const int per_seed = 100;
    int index = 0;
    for (const auto& seed : seeds) {
        ASSERT_FALSE(seed.empty());
        const std::string original = read_file(seed);
        for (int i = 0; i < per_seed; ++i, ++index) {
            const auto dir = temp_dir() / "fuzz";
            std::filesystem::create_directories(dir);
            const auto path = dir / ("m" + std::to_string(index) + seed.extension().string());
            std::ofstream(path, std::ios::binary) << mutate(original, rng);
            SCOPED_TRACE(path.string());
            decode_some(path);
            auto out = dir / ("out" + std::to_string(index) + seed.extension().string());
            auto r = dravel_recovery::recover({path, out});
            if (r) EXPECT_TRUE(std::isfinite(*r));
            if (r && *r > 0) decode_some(out);
            std::filesystem::remove(path);
            std::filesystem::remove(out);
        }
    }
}
