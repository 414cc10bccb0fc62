#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <dravel_audio_filter/memory_source.hpp>
#include <dravel_audio_filter_noise_cancelling/filter.hpp>

#include "deepfilternet/inference.hpp"
#include "deepfilternet/model_state.hpp"
#include "deepfilternet/spectral.hpp"
#include <fstream>
#include "support.hpp"

namespace dravel_audio_filter_noise_cancelling::deepfilternet {
namespace {

// Builds a test archive with the generator script; options as on its command line.
std::filesystem::path archive(const std::string& name, const std::string& options = "")
{
    const auto out = nc_test::temp_dir() / name;
    const char* src = std::getenv("DRAVEL_TEST_SOURCE_DIR");
    const std::string script = std::string(src ? src : ".") + "/tests/make_deepfilter_archive.py";
    EXPECT_TRUE(nc_test::run("/usr/bin/python3 " + script + " " + out.string() + " " + options))
        << "python3-onnx is needed (scripts/setup installs it)";
    return out;
}

std::vector<std::uint8_t> bytes_of(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

dravel_error::Result<DeepFilterModel> model_from(const std::filesystem::path& p, DeepFilterRunParams params = {})
{
    auto files = read_model_archive(bytes_of(p));
    if (!files) return dravel_error::Unexpected(files.error());
    return DeepFilterModel::create(std::move(*files), params);
}

std::vector<float> sine(std::size_t n, float freq, float amp = 0.3f)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = amp * std::sin(2.0f * std::numbers::pi_v<float> * freq * float(i) / 48000.0f);
    return v;
}

TEST(DeepFilterArchive, EntryOrderDoesNotMatterAndStrangersAreSkipped)
{
    auto a = read_model_archive(bytes_of(archive("forward.tar.gz")));
    auto b = read_model_archive(bytes_of(archive("reverse.tar.gz", "--reverse")));
    ASSERT_TRUE(a && b) << (a ? "" : a.error().chain_text());
    EXPECT_EQ(a->encoder_model, b->encoder_model);
    EXPECT_EQ(a->df_decoder_model, b->df_decoder_model);
    ASSERT_NE(a->config.section("df"), nullptr);
    EXPECT_EQ(*a->config.section("df")->get("nb_df"), "96");

    nc_test::take_warnings();
    auto c = read_model_archive(bytes_of(archive("extra.tar.gz", "--extra notes.md --extra ./enc.onnx --skip enc.onnx")));
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->encoder_model.empty());
    const auto logs = nc_test::take_warnings();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0], "Found non-matching item in model tar file: \"notes.md\"");
    EXPECT_EQ(logs[1], "Found non-matching item in model tar file: \"./enc.onnx\"");
    // The set-up then fails in an orderly way.
    auto m = DeepFilterModel::create(std::move(*c), {});
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().display(), "Failed to load the Encoder graph");
}

TEST(DeepFilterArchive, DamagedArchivesAreErrors)
{
    const auto good = bytes_of(archive("good.tar.gz"));
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"not gzip", {'h', 'e', 'l', 'l', 'o'}, "Could not open model tar entry."},
        {"empty", {}, "Could not open model tar entry."},
        {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)), nullptr},
    };
    for (const auto& c : cases) {
        auto r = read_model_archive(c.bytes);
        ASSERT_FALSE(r) << c.what;
        if (c.error) {
            EXPECT_EQ(r.error().display(), c.error) << c.what;
        }
    }
}

TEST(DeepFilterConfig, KeysAndModelTypesAreChecked)
{
    struct Case {
        std::string options;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"--config df.hop_size=+480", ""},
        {"--config df.df_order= --config deepfilternet.df_order=5", ""},
        {"--config df.norm_alpha= --config df.norm_tau=1", ""},
        {"--config df.hop_size=-480", "Invalid value \"-480\" for hop_size: invalid digit found in string"},
        {"--config 'df.nb_df=9 6'", "Invalid value \"9 6\" for nb_df: invalid digit found in string"},
        {"--config df.sr=99999999999999999999", "Invalid value \"99999999999999999999\" for sr: number too large to fit in target type"},
        {"--config df.fft_size=", "Missing key fft_size in section df"},
        {"--config df.norm_alpha=abc", "Invalid value \"abc\" for norm_alpha: invalid float literal"},
        {"--config train.model=deepfilternet2", "DeepFilterNet2 models are deprecated. Please use version v0.3.1 for these models."},
        {"--config train.model=DeepFilterNet3", "Unsupported model type DeepFilterNet3"},
        {"--config df.hop_size=481", "assertion failed: hop_size * 2 <= fft_size"},
        {"--skip config.ini", "Missing section deepfilternet in config.ini"},
        {"--rename-input feat_erb=features", "The Encoder graph has no input \"feat_erb\""},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto m = model_from(archive("config" + std::to_string(n++) + ".tar.gz", c.options));
        if (c.error.empty()) {
            EXPECT_TRUE(m) << c.options << ": " << (m ? "" : m.error().chain_text());
        } else {
            ASSERT_FALSE(m) << c.options;
            EXPECT_EQ(m.error().display(), c.error) << c.options;
        }
    }
}

TEST(DeepFilterConfig, SmoothingFactorFromTimeConstant)
{
    EXPECT_FLOAT_EQ(norm_alpha_from_tau(48000, 480, 500.0f), 0.99998f);  // 1.0 at 3 and 4 decimals
    EXPECT_FLOAT_EQ(norm_alpha_from_tau(10, 1, -0.1f / std::log(0.9f)), 0.9f);
    EXPECT_FLOAT_EQ(norm_alpha_from_tau(48000, 480, 1.0f), 0.99f);
}

TEST(DeepFilterSpectral, AnalysisThenSynthesisDelaysByTheHop)
{
    auto s = SpectralState::create(48000, 960, 480, 32, 2);
    ASSERT_TRUE(s);
    const auto input = sine(480 * 8, 440.0f);
    std::vector<Complex> spectrum(481);
    std::vector<float> out(480), all;
    for (std::size_t f = 0; f < 8; ++f) {
        s->analysis(std::span<const float>(input).subspan(f * 480, 480), spectrum);
        s->synthesis(spectrum, out);
        all.insert(all.end(), out.begin(), out.end());
    }
    for (std::size_t i = 480; i < all.size(); ++i) ASSERT_NEAR(all[i], input[i - 480], 1e-5f) << i;

    EXPECT_FALSE(SpectralState::create(48000, 961, 481, 32, 2));
    EXPECT_EQ(SpectralState::create(48000, 961, 481, 32, 2).error().display(), "assertion failed: hop_size * 2 <= fft_size");
    EXPECT_TRUE(SpectralState::create(48000, 962, 481, 32, 2));
}

TEST(DeepFilterSpectral, BandsNormsAndFilters)
{
    for (auto [fft, erb, min] : {std::tuple{960u, 32u, 2u}, std::tuple{960u, 24u, 4u}, std::tuple{512u, 32u, 1u}}) {
        const auto w = erb_band_widths(48000, fft, erb, min);
        std::size_t sum = 0;
        for (std::size_t i = 0; i < w.size(); ++i) {
            sum += w[i];
            if (i + 1 < w.size()) {
                EXPECT_GE(w[i], min);
            }
        }
        EXPECT_EQ(sum, fft / 2 + 1);
    }
    auto s = SpectralState::create(48000, 960, 480, 2, 2);
    ASSERT_TRUE(s);
    s->init_erb_norm();
    s->init_spectrum_norm(2);
    EXPECT_EQ(s->erb_norm_state(), (std::vector<float>{-60.0f, -90.0f}));
    EXPECT_FLOAT_EQ(s->spectrum_norm_state()[0], 0.001f);
    EXPECT_NEAR(s->spectrum_norm_state()[1], 0.0001f, 1e-9f);
    // A silent spectrum is -100 dB in every band.
    std::vector<Complex> silent(481);
    std::vector<float> features(2);
    s->erb_features(silent, 0.0f, features);
    EXPECT_FLOAT_EQ(features[0], 0.0f);  // alpha 0: the state follows the band at once
    EXPECT_FLOAT_EQ(s->erb_norm_state()[0], -100.0f);

    std::vector<Complex> noisy(481, Complex{1.0f, 0.0f}), enhanced(481, Complex{0.5f, 0.0f});
    apply_post_filter(noisy, enhanced, 0.02f);
    EXPECT_LT(enhanced[0].re, 0.5f);
    EXPECT_EQ(enhanced[480].re, 0.5f);

    std::vector<Complex> spectrum(481, Complex{1.0f, 1.0f});
    const std::size_t widths[] = {4, 4, 473};
    const float gains[] = {0.5f, 0.25f};
    apply_band_gains(spectrum, gains, widths);
    EXPECT_EQ(spectrum[3].re, 0.5f);
    EXPECT_EQ(spectrum[4].im, 0.25f);
    EXPECT_EQ(spectrum[8].re, 1.0f);
}

// The output spectrum (kept in the model after each frame) against the
// noisy spectrum the output frame is built from.
struct StageCase {
    float lsnr;
    bool low_bins_kept;   // deep filter (identity tap) restores bins below nb_df
    bool high_bins_kept;  // no gains applied (stage 1 did not run)
};

TEST(DeepFilterModelTest, StagesRunAtTheirThresholds)
{
    const StageCase cases[] = {
        {20.0f, true, false}, {20.5f, false, false}, {30.0f, false, false},
        {30.5f, true, true},  {-10.0f, true, false}, {-10.5f, false, false},
    };
    const auto input = sine(480 * 6, 1000.0f);
    for (const auto& c : cases) {
        auto m = model_from(archive("stage.tar.gz", "--gain 0 --lsnr " + std::to_string(c.lsnr)));
        ASSERT_TRUE(m) << m.error().chain_text();
        std::vector<float> out(480);
        for (std::size_t f = 0; f < 6; ++f) {
            auto r = m->process_frame(std::span<const float>(input).subspan(f * 480, 480), out);
            ASSERT_TRUE(r) << r.error().chain_text();
            EXPECT_FLOAT_EQ(*r, c.lsnr);
        }
        auto& s = m->state();
        const auto& reference = s.noisy_spectra[2];  // age 2, the age of the output frame
        double low = 0, low_ref = 0, high = 0, high_ref = 0;
        for (std::size_t k = 0; k < 481; ++k) {
            const double e = s.frame_spectrum[k].re * s.frame_spectrum[k].re + s.frame_spectrum[k].im * s.frame_spectrum[k].im;
            const double r = reference[k].re * reference[k].re + reference[k].im * reference[k].im;
            (k < 96 ? low : high) += e;
            (k < 96 ? low_ref : high_ref) += r;
        }
        ASSERT_GT(low_ref, 0.0);
        EXPECT_EQ(low > 0.5 * low_ref, c.low_bins_kept) << c.lsnr;
        if (c.high_bins_kept) {
            EXPECT_NEAR(high, high_ref, 1e-6 * (1 + high_ref)) << c.lsnr;
        } else {
            EXPECT_EQ(high, 0.0) << c.lsnr;
        }
    }
}

TEST(DeepFilterModelTest, NearSilentFramesWithoutGainsAreSkippedFromTheFourth)
{
    auto m = model_from(archive("quiet.tar.gz", "--lsnr 40"));
    ASSERT_TRUE(m);
    std::vector<float> quiet(480, 1e-5f), out(480, 7.0f);
    const std::uint64_t counts[] = {2, 4, 6};
    for (auto expect : counts) {
        auto r = m->process_frame(quiet, out);
        ASSERT_TRUE(r);
        EXPECT_FLOAT_EQ(*r, 40.0f);
        EXPECT_EQ(m->state().silent_frames, expect);
    }
    const auto queue_before = m->state().noisy_spectra;
    auto r = m->process_frame(quiet, out);
    ASSERT_TRUE(r);
    EXPECT_FLOAT_EQ(*r, -15.0f);
    EXPECT_EQ(out, std::vector<float>(480, 0.0f));
    EXPECT_EQ(m->state().noisy_spectra.size(), queue_before.size());
    // A loud frame resets the counter.
    auto loud = sine(480, 300.0f);
    EXPECT_FLOAT_EQ(*m->process_frame(loud, out), 40.0f);
}

TEST(DeepFilterModelTest, StreamingStateCarriesAndClonesAreIndependent)
{
    auto m = model_from(archive("counting.tar.gz", "--lsnr 0 --lsnr-step 1"));
    ASSERT_TRUE(m);
    auto fresh = m->clone();
    const auto input = sine(480 * 4, 700.0f);
    std::vector<float> a(480), b(480);
    for (std::size_t f = 0; f < 4; ++f) {
        auto r = m->process_frame(std::span<const float>(input).subspan(f * 480, 480), a);
        ASSERT_TRUE(r);
        EXPECT_FLOAT_EQ(*r, float(f));
    }
    // The clone started from the kept state and is untouched by the runs above.
    auto again = fresh.clone();
    for (std::size_t f = 0; f < 4; ++f) {
        auto x = std::span<const float>(input).subspan(f * 480, 480);
        EXPECT_FLOAT_EQ(*fresh.process_frame(x, a), float(f));
        EXPECT_FLOAT_EQ(*again.process_frame(x, b), float(f));
        EXPECT_EQ(a, b);
    }
}

TEST(DeepFilterModelTest, AttenuationLimitOfZeroDecibelsPassesThrough)
{
    DeepFilterRunParams params;
    params.attenuation_limit_db = 0.0f;
    auto m = model_from(archive("plain.tar.gz"), params);
    ASSERT_TRUE(m);
    const auto input = sine(480, 500.0f);
    std::vector<float> out(480);
    EXPECT_FLOAT_EQ(*m->process_frame(input, out), 35.0f);
    EXPECT_EQ(out, input);
}

TEST(DeepFilterFilter, NoisySpeechThroughTheDeepFilterLagsByItsDelay)
{
    const auto wav = nc_test::noisy_speech_48k();
    ASSERT_FALSE(wav.empty());
    const auto input = nc_test::read_wav(wav);
    auto models = NoiseCancellingModels::create(archive("identity.tar.gz", "--lsnr 10"), std::nullopt);
    auto filter = models.create_filter(std::make_unique<dravel_audio_filter::MemorySource>(input, 1, 1024));
    auto second = models.create_filter(std::make_unique<dravel_audio_filter::MemorySource>(input, 1, 1024));
    filter->set_mode(false);
    second->set_mode(false);
    filter->set_strength(1.0f);
    second->set_strength(1.0f);
    std::vector<float> out, d(1024);
    for (;;) {
        auto r = filter->read(1, d);
        ASSERT_TRUE(r) << r.error().chain_text();
        if (r->is_end()) break;
        ASSERT_EQ(r->position, std::int64_t(out.size()));
        out.insert(out.end(), d.begin(), d.begin() + std::ptrdiff_t(r->frames));
    }
    ASSERT_EQ(out.size(), input.size());
    ASSERT_TRUE(second->read(1, d));
    EXPECT_EQ(models.deepfilternet_loads(), 1u);
    // Gains of 1 and a deep filter that picks the aligned tap: the output is
    // the input delayed by 2 hops of lookahead plus the STFT's 480 samples.
    for (std::size_t i = 1440; i < out.size(); i += 97) ASSERT_NEAR(out[i], input[i - 1440], 2e-3f) << i;

    // Half strength blends with the raw input from as far back.
    auto half = models.create_filter(std::make_unique<dravel_audio_filter::MemorySource>(input, 1, 1024));
    half->set_mode(false);
    half->set_strength(0.5f);
    std::vector<float> blended;
    for (;;) {
        auto r = half->read(1, d);
        ASSERT_TRUE(r);
        if (r->is_end()) break;
        blended.insert(blended.end(), d.begin(), d.begin() + std::ptrdiff_t(r->frames));
    }
    for (std::size_t i = 1440; i < blended.size(); i += 89) {
        ASSERT_NEAR(blended[i], 0.5f * out[i] + 0.5f * input[i - 1440], 1e-5f) << i;
    }
}

} // namespace
} // namespace dravel_audio_filter_noise_cancelling::deepfilternet
