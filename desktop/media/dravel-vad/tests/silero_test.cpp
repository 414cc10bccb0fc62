#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <dravel_vad/silero.hpp>

namespace dravel_vad::silero {
namespace {

using dravel_interval_utils::Interval;

// The test process's own folder, removed when the process ends.
std::filesystem::path temp_dir()
{
    struct Owned {
        std::filesystem::path dir;
        Owned()
        {
            std::string tmpl = (std::filesystem::temp_directory_path() / "dravel-vad-XXXXXX").string();
            if (::mkdtemp(tmpl.data()) != nullptr) dir = tmpl;
        }
        ~Owned()
        {
            std::error_code ec;
            if (!dir.empty()) std::filesystem::remove_all(dir, ec);
        }
    };
    static const Owned owned;
    return owned.dir;
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Raw 32-bit float samples written by sox.
std::vector<float> read_raw(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// One spoken phrase, 16 kHz mono, with its leading and trailing silence cut
// off so its edges are the speech boundaries.
std::vector<float> phrase(const std::string& name, const std::string& text)
{
    const auto d = temp_dir().string();
    const bool ok = run("espeak-ng -w " + d + "/" + name + ".wav '" + text + "' 2>/dev/null") &&
                    run("sox " + d + "/" + name + ".wav -r 16000 -c 1 -b 32 -e floating-point -t raw " + d + "/" + name +
                        ".raw silence 1 0.005 0.5% reverse silence 1 0.005 0.5% reverse 2>/dev/null");
    return ok ? read_raw(d + "/" + name + ".raw") : std::vector<float>();
}

SileroVad detector()
{
    auto vad = SileroVad::create(DRAVEL_SILERO_MODEL);
    EXPECT_TRUE(vad) << (vad ? "" : vad.error().chain_text());
    return std::move(*vad);
}

TEST(SileroVad, MissingModelFileIsNamed)
{
    auto vad = SileroVad::create("/nonexistent/silero_vad.onnx");
    ASSERT_FALSE(vad);
    EXPECT_EQ(vad.error().display(), "Model path does not exist: /nonexistent/silero_vad.onnx");
}

TEST(SileroVad, ModelThatIsNotOnnxFailsToLoad)
{
    const auto bad = temp_dir() / "bad.onnx";
    std::ofstream(bad) << "not a model";
    EXPECT_FALSE(SileroVad::create(bad));
}

TEST(SileroVad, NoSamplesNoRanges)
{
    auto vad = detector();
    auto r = vad.detect({});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    // Silence: windows run, nothing found; a short last window is padded.
    std::vector<float> silence(1000, 0.0f);
    r = vad.detect(silence);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
}

TEST(SileroVad, FindsSpokenStretchesWithinSixtyMilliseconds)
{
    const auto a = phrase("a", "The quick brown fox jumps over the lazy dog.");
    const auto b = phrase("b", "Speech detection finds every phrase.");
    ASSERT_FALSE(a.empty()) << "espeak-ng and sox are needed (scripts/setup installs them)";
    ASSERT_FALSE(b.empty());
    std::vector<float> audio(8000, 0.0f);  // 0.5 s
    const double a_start = 0.5, a_end = a_start + double(a.size()) / 16000.0;
    audio.insert(audio.end(), a.begin(), a.end());
    audio.insert(audio.end(), 24000, 0.0f);  // 1.5 s
    const double b_start = a_end + 1.5, b_end = b_start + double(b.size()) / 16000.0;
    audio.insert(audio.end(), b.begin(), b.end());
    audio.insert(audio.end(), 11200, 0.0f);  // 0.7 s

    auto vad = detector();
    auto ranges = vad.detect(audio);
    ASSERT_TRUE(ranges);
    ASSERT_FALSE(ranges->empty());
    // Group the ranges by phrase: everything before the middle of the gap is the first.
    const auto split = dravel_interval_utils::to_ticks(a_end + 0.75);
    Interval first{INT64_MAX, INT64_MIN}, second{INT64_MAX, INT64_MIN};
    for (std::size_t i = 0; i < ranges->size(); ++i) {
        const auto& r = (*ranges)[i];
        if (i > 0) EXPECT_GE(r.start, (*ranges)[i - 1].end);
        Interval& g = r.end <= split ? first : second;
        g.start = std::min(g.start, r.start);
        g.end = std::max(g.end, r.end);
    }
    // A range ends where its last speech window ends, so an end can sit up
    // to one 30 ms window past the speech on top of the 60 ms allowed.
    const auto tol = double(dravel_interval_utils::to_ticks(0.06));
    const auto end_tol = double(dravel_interval_utils::to_ticks(0.09));
    EXPECT_NEAR(double(first.start), double(dravel_interval_utils::to_ticks(a_start)), tol);
    EXPECT_NEAR(double(first.end), double(dravel_interval_utils::to_ticks(a_end)), end_tol);
    EXPECT_NEAR(double(second.start), double(dravel_interval_utils::to_ticks(b_start)), tol);
    EXPECT_NEAR(double(second.end), double(dravel_interval_utils::to_ticks(b_end)), end_tol);

    // The state carries across calls: detecting in two calls split inside the
    // silence (on a window boundary) finds the same ranges, the second call's
    // times counted from its own start.
    const std::size_t cut = (std::size_t(16000 * (a_end + 0.75)) / 480) * 480;
    auto two = detector();
    auto head = two.detect(std::span<const float>(audio).first(cut));
    auto tail = two.detect(std::span<const float>(audio).subspan(cut));
    ASSERT_TRUE(head && tail);
    std::vector<Interval> joined = *head;
    const auto shift = dravel_interval_utils::to_ticks(double(cut) / 16000.0);
    for (auto r : *tail) joined.push_back({r.start + shift, r.end + shift});
    ASSERT_EQ(joined.size(), ranges->size());
    for (std::size_t i = 0; i < joined.size(); ++i) {
        EXPECT_NEAR(double(joined[i].start), double((*ranges)[i].start), 1.0);
        EXPECT_NEAR(double(joined[i].end), double((*ranges)[i].end), 1.0);
    }
}

} // namespace
} // namespace dravel_vad::silero
