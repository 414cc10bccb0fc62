#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <limits>

#include <fmt/format.h>

#include <dravel_log/log.hpp>
#include <dravel_onnx/onnx.hpp>

#include "deepfilternet/inference.hpp"
#include "deepfilternet/model_state.hpp"
#include "deepfilternet/spectral.hpp"

namespace dravel_audio_filter_noise_cancelling::deepfilternet {

namespace {

constexpr const char* kTarget = "dravel_audio_filter_noise_cancelling::deepfilternet::inference";


dravel_error::Result<std::uint64_t> parse_uint(const IniSection* section, std::string_view key)
{
    const std::string* v = section ? section->get(key) : nullptr;
    if (v == nullptr) {
        return dravel_error::fail(fmt::format("Missing key {} in section {}", key, section ? section->name : "?"));
    }
    std::string_view text = *v;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint64_t out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        const char* why = ec == std::errc::result_out_of_range ? "number too large to fit in target type"
                          : text.empty()                       ? "cannot parse integer from empty string"
                                                               : "invalid digit found in string";
        return dravel_error::fail(fmt::format("Invalid value {} for {}: {}", dravel_error::quoted(*v), key, why));
    }
    return out;
}

dravel_error::Result<float> parse_real(const IniSection* section, std::string_view key)
{
    const std::string* v = section ? section->get(key) : nullptr;
    if (v == nullptr) return dravel_error::fail(fmt::format("Missing key {} in section df", key));
    float out = 0.0f;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
    if (v->empty() || ec != std::errc() || end != v->data() + v->size()) {
        return dravel_error::fail(fmt::format("Invalid value {} for {}: invalid float literal", dravel_error::quoted(*v), key));
    }
    return out;
}

dravel_error::Result<Graph> prepare(const std::vector<std::uint8_t>& bytes, const char* what,
                                    std::vector<std::string> inputs, std::vector<std::string> outputs,
                                    const std::vector<std::vector<std::int64_t>>& shapes)
{
    dravel_onnx::SessionOptions options;
    options.intra_op_threads = 1;
    options.inter_op_threads = 1;
    auto session = dravel_onnx::Session::from_bytes(bytes, options);
    if (!session) return dravel_error::fail(session.error().context(fmt::format("Failed to load the {} graph", what)));
    Graph g;
    g.session = std::make_shared<dravel_onnx::Session>(std::move(*session));
    const auto& declared = g.session->input_names();
    for (const auto& name : inputs) {
        if (std::find(declared.begin(), declared.end(), name) == declared.end()) {
            return dravel_error::fail(fmt::format("The {} graph has no input {}", what, dravel_error::quoted(name)));
        }
    }
    std::string facts;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        facts += fmt::format("\n{} [{}]", inputs[i], fmt::join(shapes[i], ","));
    }
    DRAVEL_TRACE(kTarget, "{} input: {}", what, facts);
    g.named_inputs = inputs.size();
    const auto& declared_out = g.session->output_names();
    for (const auto& name : outputs) {
        if (std::find(declared_out.begin(), declared_out.end(), name) == declared_out.end()) {
            return dravel_error::fail(fmt::format("The {} graph has no output {}", what, dravel_error::quoted(name)));
        }
    }
    if (outputs.empty()) {
        if (declared_out.empty()) return dravel_error::fail(fmt::format("The {} graph has no output", what));
        outputs.push_back(declared_out.front());
    }
    g.named_outputs = outputs.size();
    std::vector<std::string> extra_in, extra_out;
    for (std::size_t i = 0; i < declared.size(); ++i) {
        if (std::find(inputs.begin(), inputs.end(), declared[i]) != inputs.end()) continue;
        extra_in.push_back(declared[i]);
        std::vector<std::int64_t> shape = g.session->input_shapes()[i];
        // Symbolic dimensions are the channel and time axes: one each.
        for (auto& d : shape) d = d < 0 ? 1 : d;
        g.state_shapes.push_back(shape);
    }
    for (const auto& name : declared_out) {
        if (std::find(outputs.begin(), outputs.end(), name) == outputs.end()) extra_out.push_back(name);
    }
    if (extra_in.size() != extra_out.size()) {
        return dravel_error::fail(fmt::format("The {} graph has {} state inputs but {} state outputs", what,
                                              extra_in.size(), extra_out.size()));
    }
    g.inputs = std::move(inputs);
    g.inputs.insert(g.inputs.end(), extra_in.begin(), extra_in.end());
    g.outputs = std::move(outputs);
    g.outputs.insert(g.outputs.end(), extra_out.begin(), extra_out.end());
    return g;
}

GraphState fresh_state(const Graph& g)
{
    GraphState s;
    for (const auto& shape : g.state_shapes) {
        std::size_t n = 1;
        for (auto d : shape) n *= static_cast<std::size_t>(d);
        s.memory.emplace_back(n, 0.0f);
    }
    return s;
}

struct Input {
    std::span<float> data;
    std::vector<std::int64_t> shape;
};

// Runs one frame; returns the named outputs and carries the state.
dravel_error::Result<std::vector<dravel_onnx::Tensor>> run(const Graph& g, GraphState& state, const std::vector<Input>& in)
{
    std::vector<dravel_onnx::Tensor> tensors;
    tensors.reserve(g.inputs.size());
    for (const auto& i : in) {
        auto t = dravel_onnx::Tensor::over(i.data, i.shape);
        if (!t) return dravel_error::Unexpected(t.error());
        tensors.push_back(std::move(*t));
    }
    for (std::size_t k = 0; k < state.memory.size(); ++k) {
        auto t = dravel_onnx::Tensor::over(std::span<float>(state.memory[k]), g.state_shapes[k]);
        if (!t) return dravel_error::Unexpected(t.error());
        tensors.push_back(std::move(*t));
    }
    std::vector<const dravel_onnx::Tensor*> ptrs;
    for (auto& t : tensors) ptrs.push_back(&t);
    auto out = g.session->run(g.inputs, ptrs, g.outputs);
    if (!out) return dravel_error::Unexpected(out.error());
    if (out->size() < g.outputs.size()) return dravel_error::fail("The graph returned fewer outputs than asked for");
    for (std::size_t k = 0; k < state.memory.size(); ++k) {
        auto data = (*out)[g.named_outputs + k].floats();
        if (!data) return dravel_error::Unexpected(data.error());
        if (data->size() != state.memory[k].size()) return dravel_error::fail("A state output changed its size");
        std::copy(data->begin(), data->end(), state.memory[k].begin());
    }
    out->erase(out->begin() + static_cast<std::ptrdiff_t>(g.named_outputs), out->end());
    return out;
}

} // namespace

DeepFilterModel::DeepFilterModel(std::unique_ptr<ModelState> state) : state_(std::move(state)) {}
DeepFilterModel::DeepFilterModel(DeepFilterModel&&) noexcept = default;
DeepFilterModel& DeepFilterModel::operator=(DeepFilterModel&&) noexcept = default;
DeepFilterModel::~DeepFilterModel() = default;

namespace {
dravel_error::Result<void> init_state(ModelState& s)
{
    const std::size_t frame = s.channels * s.freq_bins;
    s.enhanced_spectra.assign(s.conv_lookahead + s.df_order, Frame(frame));
    s.noisy_spectra.assign(std::max(s.lookahead, s.df_order), Frame(frame));
    while (s.spectral_states.size() < s.channels) {
        auto st = SpectralState::create(s.sr, s.fft_size, s.hop_size, s.nb_erb, s.min_nb_erb_freqs);
        if (!st) return dravel_error::Unexpected(st.error());
        st->init_erb_norm();
        st->init_spectrum_norm(s.nb_df);
        s.spectral_states.push_back(std::move(*st));
    }
    s.frame_spectrum.assign(frame, Complex{});
    s.erb_feature_input.assign(s.channels * s.nb_erb, 0.0f);
    s.spec_feature_input.assign(s.channels * s.nb_df, Complex{});
    s.spec_feature_permuted.assign(s.channels * 2 * s.nb_df, 0.0f);
    s.row_scratch.assign(s.freq_bins, Complex{});
    s.encoder_state = fresh_state(*s.encoder);
    s.erb_state = fresh_state(*s.erb_decoder);
    s.df_state = fresh_state(*s.df_decoder);
    return {};
}
} // namespace

dravel_error::Result<DeepFilterModel> DeepFilterModel::create(DeepFilterModelFiles files, const DeepFilterRunParams& params)
{
    const IniSection* net = files.config.section("deepfilternet");
    const IniSection* df = files.config.section("df");
    if (net == nullptr) return dravel_error::fail("Missing section deepfilternet in config.ini");
    if (df == nullptr) return dravel_error::fail("Missing section df in config.ini");
    auto df_or_net = [&](std::string_view key) { return df->get(key) ? df : net; };
    auto C = static_cast<std::int64_t>(params.channels);

#define DRAVEL_TRY(var, expr)                                            \
    auto var = (expr);                                                   \
    if (!var) return dravel_error::Unexpected(std::move(var.error()))

    DRAVEL_TRACE(kTarget, "Start init encoder.");
    DRAVEL_TRY(enc_nb_erb, parse_uint(df, "nb_erb"));
    DRAVEL_TRY(enc_nb_df, parse_uint(df, "nb_df"));
    const auto S = std::int64_t{1};
    DRAVEL_TRY(encoder, prepare(files.encoder_model, "Encoder", {"feat_erb", "feat_spec"},
                                {"e0", "e1", "e2", "e3", "emb", "c0", "lsnr"},
                                {{C, 1, S, std::int64_t(*enc_nb_erb)}, {C, 2, S, std::int64_t(*enc_nb_df)}}));
    DRAVEL_DEBUG(kTarget, "Init encoder");

    DRAVEL_TRACE(kTarget, "Start init ERB decoder.");
    DRAVEL_TRY(erb_nb_erb, parse_uint(df, "nb_erb"));
    DRAVEL_TRY(erb_conv_ch, parse_uint(net, "conv_ch"));
    const auto e = std::int64_t(*erb_nb_erb * *erb_conv_ch / 4);
    const auto ch = std::int64_t(*erb_conv_ch);
    const auto nerb = std::int64_t(*erb_nb_erb);
    DRAVEL_TRY(erb_decoder, prepare(files.erb_decoder_model, "ERB decoder", {"emb", "e3", "e2", "e1", "e0"}, {},
                                    {{C, S, e}, {C, ch, S, nerb / 4}, {C, ch, S, nerb / 4}, {C, ch, S, nerb / 2}, {C, ch, S, nerb}}));
    DRAVEL_DEBUG(kTarget, "Init ERB decoder");

    DRAVEL_TRACE(kTarget, "Start init DF decoder.");
    DRAVEL_TRY(dfd_nb_erb, parse_uint(df, "nb_erb"));
    DRAVEL_TRY(dfd_nb_df, parse_uint(df, "nb_df"));
    DRAVEL_TRY(dfd_conv_ch, parse_uint(net, "conv_ch"));
    DRAVEL_TRY(df_decoder, prepare(files.df_decoder_model, "DF decoder", {"emb", "c0"}, {"coefs"},
                                   {{C, S, std::int64_t(*dfd_nb_erb * *dfd_conv_ch / 4)},
                                    {C, std::int64_t(*dfd_conv_ch), S, std::int64_t(*dfd_nb_df)}}));
    DRAVEL_DEBUG(kTarget, "Init DF decoder");

    auto s = std::make_unique<ModelState>();
    s->encoder = std::make_shared<const Graph>(std::move(*encoder));
    s->erb_decoder = std::make_shared<const Graph>(std::move(*erb_decoder));
    s->df_decoder = std::make_shared<const Graph>(std::move(*df_decoder));

    DRAVEL_TRY(sr, parse_uint(df, "sr"));
    DRAVEL_TRY(hop_size, parse_uint(df, "hop_size"));
    DRAVEL_TRY(fft_size, parse_uint(df, "fft_size"));
    DRAVEL_TRY(min_nb_erb_freqs, parse_uint(df, "min_nb_erb_freqs"));
    DRAVEL_TRY(nb_erb, parse_uint(df, "nb_erb"));
    DRAVEL_TRY(nb_df, parse_uint(df, "nb_df"));
    DRAVEL_TRY(df_order, parse_uint(df_or_net("df_order"), "df_order"));
    DRAVEL_TRY(conv_lookahead, parse_uint(net, "conv_lookahead"));
    DRAVEL_TRY(df_lookahead, parse_uint(df_or_net("df_lookahead"), "df_lookahead"));
    float norm_alpha = 0.0f;
    if (df->get("norm_alpha") != nullptr) {
        DRAVEL_TRY(a, parse_real(df, "norm_alpha"));
        norm_alpha = *a;
    } else {
        DRAVEL_TRY(tau, parse_real(df, "norm_tau"));
        if (*sr == 0 || *hop_size == 0 || !(*tau > 0.0f)) {
            return dravel_error::fail("norm_tau, sr and hop_size must be positive");
        }
        norm_alpha = norm_alpha_from_tau(*sr, *hop_size, *tau);
        if (!(norm_alpha < 1.0f)) return dravel_error::fail("norm_tau gives no smoothing factor below 1");
    }

    const float a = std::fabs(params.attenuation_limit_db);
    if (a >= 100.0f) {
        s->attenuation_limit.reset();
    } else if (a < 0.01f) {
        DRAVEL_WARN(kTarget, "Attenuation limit too strong. No noise reduction will be performed");
        s->attenuation_limit = 1.0f;
    } else {
        DRAVEL_DEBUG(kTarget, "Running with an attenuation limit of {:.0f} dB", a);
        s->attenuation_limit = std::pow(10.0f, a / -20.0f);
    }

    const IniSection* train = files.config.section("train");
    const std::string* model = train ? train->get("model") : nullptr;
    if (model == nullptr) return dravel_error::fail("Missing key model in section train");
    if (*model == "deepfilternet2") {
        return dravel_error::fail("DeepFilterNet2 models are deprecated. Please use version v0.3.1 for these models.");
    }
    if (*model != "deepfilternet3") return dravel_error::fail("Unsupported model type " + *model);
    s->lookahead = std::max(*conv_lookahead, *df_lookahead);
    DRAVEL_DEBUG(kTarget, "Running with model type {} lookahead {}", *model, s->lookahead);

    if (*nb_df > *fft_size / 2 + 1) return dravel_error::fail("nb_df is larger than the spectrum");
    if (*df_order == 0) return dravel_error::fail("df_order must be at least 1");
    s->sr = *sr;
    s->hop_size = *hop_size;
    s->fft_size = *fft_size;
    s->min_nb_erb_freqs = *min_nb_erb_freqs;
    s->nb_erb = *nb_erb;
    s->nb_df = *nb_df;
    s->df_order = *df_order;
    s->conv_lookahead = *conv_lookahead;
    s->conv_ch = *erb_conv_ch;
    s->freq_bins = *fft_size / 2 + 1;
    s->channels = params.channels;
    s->norm_alpha = norm_alpha;
    s->params = params;
#undef DRAVEL_TRY
    if (auto r = init_state(*s); !r) return dravel_error::Unexpected(r.error());
    return DeepFilterModel(std::move(s));
}

DeepFilterModel DeepFilterModel::clone() const { return DeepFilterModel(std::make_unique<ModelState>(*state_)); }

std::size_t DeepFilterModel::hop_size() const { return state_->hop_size; }
std::size_t DeepFilterModel::channels() const { return state_->channels; }
std::size_t DeepFilterModel::delay_samples() const
{
    return state_->conv_lookahead * state_->hop_size + state_->fft_size - state_->hop_size;
}

dravel_error::Result<float> DeepFilterModel::process_frame(std::span<const float> noisy, std::span<float> output)
{
    ModelState& s = *state_;
    const std::size_t C = s.channels, F = s.freq_bins, H = s.hop_size;
    if (noisy.size() != C * H || output.size() != C * H) {
        return dravel_error::fail(fmt::format("A frame holds {} samples, expected {}", noisy.size(), C * H));
    }

    // 1. Near-silent frames are skipped once enough of them came in a row.
    float peak = 0.0f, power = 0.0f;
    for (float v : noisy) {
        if (!std::isnan(v)) peak = std::max(peak, std::fabs(v));
        power += v * v;
    }
    power /= static_cast<float>(noisy.size());
    s.silent_frames = power < 1e-7f ? s.silent_frames + 1 : 0;
    if (s.silent_frames > 5) {
        std::fill(output.begin(), output.end(), 0.0f);
        return -15.0f;
    }
    // 2.
    if (peak > 0.9999f) DRAVEL_WARN(kTarget, "Possible clipping detected ({:.3f}).", peak);

    // 3. Analysis.
    s.enhanced_spectra.pop_front();
    s.noisy_spectra.pop_front();
    for (std::size_t c = 0; c < C; ++c) {
        s.spectral_states[c].analysis(noisy.subspan(c * H, H), std::span<Complex>(s.frame_spectrum).subspan(c * F, F));
    }
    s.enhanced_spectra.push_back(s.frame_spectrum);
    s.noisy_spectra.push_back(s.frame_spectrum);

    // 4. Pass-through.
    if (s.attenuation_limit && *s.attenuation_limit == 1.0f) {
        std::copy(noisy.begin(), noisy.end(), output.begin());
        return 35.0f;
    }

    // 5. Features.
    for (std::size_t c = 0; c < C; ++c) {
        auto row = std::span<const Complex>(s.frame_spectrum).subspan(c * F, F);
        s.spectral_states[c].erb_features(row, s.norm_alpha, std::span<float>(s.erb_feature_input).subspan(c * s.nb_erb, s.nb_erb));
        auto r = s.spectral_states[c].spec_features(row.first(std::min(F, s.nb_df)), s.norm_alpha,
                                                     std::span<Complex>(s.spec_feature_input).subspan(c * s.nb_df, s.nb_df));
        if (!r) return dravel_error::Unexpected(r.error());
    }
    // [C, 1, nb_df, 2] -> [C, 2, 1, nb_df]
    for (std::size_t c = 0; c < C; ++c) {
        for (std::size_t f = 0; f < s.nb_df; ++f) {
            s.spec_feature_permuted[(c * 2 + 0) * s.nb_df + f] = s.spec_feature_input[c * s.nb_df + f].re;
            s.spec_feature_permuted[(c * 2 + 1) * s.nb_df + f] = s.spec_feature_input[c * s.nb_df + f].im;
        }
    }

    // 6. Encoder.
    const auto Ci = static_cast<std::int64_t>(C);
    auto enc = run(*s.encoder, s.encoder_state,
                   {{s.erb_feature_input, {Ci, 1, 1, std::int64_t(s.nb_erb)}},
                    {s.spec_feature_permuted, {Ci, 2, 1, std::int64_t(s.nb_df)}}});
    if (!enc) return dravel_error::Unexpected(enc.error());
    auto& eo = *enc;  // e0, e1, e2, e3, emb, c0, lsnr
    auto lsnr_data = eo[6].floats();
    if (!lsnr_data) return dravel_error::Unexpected(lsnr_data.error());
    if (lsnr_data->empty()) return dravel_error::fail("The encoder gave an empty lsnr");
    const float lsnr = (*lsnr_data)[0];

    // 7. Stage decision.
    const bool below = lsnr < s.params.lsnr_min_db;
    const bool stage1 = !below && !(lsnr > s.params.lsnr_max_erb_db);
    const bool stage2 = stage1 && !(lsnr > s.params.lsnr_max_df_db);
    if (dravel_log::enabled(dravel_log::Level::Trace, kTarget)) {
        DRAVEL_TRACE(kTarget, "Enhancing frame with lsnr {:>5.1f} dB. Applying stage 1: {} and stage 2: {}.", lsnr, stage1,
                     stage2);
    }

    // Copies an encoder output into caller-owned memory for the decoders.
    auto as_input = [](const dravel_onnx::Tensor& t, std::vector<float>& store) -> dravel_error::Result<Input> {
        auto d = t.floats();
        if (!d) return dravel_error::Unexpected(d.error());
        store.assign(d->begin(), d->end());
        return Input{store, t.shape()};
    };
    std::vector<float> emb, e3, e2, e1, e0, c0;

    // 8. Gains.
    std::vector<float> gains;
    std::size_t gain_rows = 0;
    bool have_gains = false;
    if (stage1) {
        auto i_emb = as_input(eo[4], emb), i_e3 = as_input(eo[3], e3), i_e2 = as_input(eo[2], e2),
             i_e1 = as_input(eo[1], e1), i_e0 = as_input(eo[0], e0);
        if (!i_emb || !i_e3 || !i_e2 || !i_e1 || !i_e0) return dravel_error::fail("An encoder output is not float");
        auto m = run(*s.erb_decoder, s.erb_state, {*i_emb, *i_e3, *i_e2, *i_e1, *i_e0});
        if (!m) return dravel_error::Unexpected(m.error());
        const auto& mask = (*m)[0];
        const auto& shape = mask.shape();
        if (shape.size() != 4 || shape[1] != 1 || shape[2] != 1) {
            return dravel_error::fail("The ERB decoder's mask is not [C, 1, 1, nb_erb]");
        }
        auto data = mask.floats();
        if (!data) return dravel_error::Unexpected(data.error());
        const auto rows = static_cast<std::size_t>(shape[0]), width = static_cast<std::size_t>(shape[3]);
        // The mask reduction over the channel axis.
        if (s.params.mask_reduction == MaskReduction::None) {
            gains.assign(data->begin(), data->end());
            gain_rows = rows;
        } else {
            gains.assign(width, s.params.mask_reduction == MaskReduction::Max ? -std::numeric_limits<float>::infinity() : 0.0f);
            for (std::size_t r = 0; r < rows; ++r) {
                for (std::size_t b = 0; b < width; ++b) {
                    const float v = (*data)[r * width + b];
                    gains[b] = s.params.mask_reduction == MaskReduction::Max ? std::max(gains[b], v) : gains[b] + v;
                }
            }
            if (s.params.mask_reduction == MaskReduction::Mean) {
                const float inv = 1.0f / static_cast<float>(s.channels);
                for (auto& g : gains) g *= inv;
            }
            gain_rows = 1;
        }
        have_gains = true;
    } else if (below) {
        gains.assign(s.channels * s.nb_erb, 0.0f);
        gain_rows = s.channels;
        have_gains = true;
    }

    // 9. Coefficients.
    std::vector<float> coefs;
    if (stage2) {
        auto i_emb = as_input(eo[4], emb), i_c0 = as_input(eo[5], c0);
        if (!i_emb || !i_c0) return dravel_error::fail("An encoder output is not float");
        auto out = run(*s.df_decoder, s.df_state, {*i_emb, *i_c0});
        if (!out) return dravel_error::Unexpected(out.error());
        auto d = (*out)[0].floats();
        if (!d) return dravel_error::Unexpected(d.error());
        if (d->size() != C * s.nb_df * s.df_order * 2) {
            return dravel_error::fail(fmt::format("The DF decoder gave {} values, expected {}", d->size(),
                                                  C * s.nb_df * s.df_order * 2));
        }
        coefs.assign(d->begin(), d->end());
    }

    // 10. Stage 1 in place on the spectrum of conv_lookahead frames ago.
    if (s.enhanced_spectra.size() < s.df_order) return dravel_error::fail("The spectrum queue is too short");
    Frame& target = s.enhanced_spectra[s.df_order - 1];
    if (have_gains) {
        const std::size_t width = gains.size() / std::max<std::size_t>(gain_rows, 1);
        for (std::size_t c = 0; c < C; ++c) {
            const std::size_t row = gain_rows < C ? 0 : c;
            if (row >= gain_rows) break;
            apply_band_gains(std::span<Complex>(target).subspan(c * F, F),
                             std::span<const float>(gains).subspan(row * width, width),
                             s.spectral_states.front().erb_widths());
        }
        s.silent_frames = 0;
    } else {
        s.silent_frames += 1;
    }

    // 11.-12.
    s.frame_spectrum = target;
    if (!coefs.empty()) {
        for (std::size_t c = 0; c < C; ++c) {
            for (std::size_t f = 0; f < s.nb_df; ++f) s.frame_spectrum[c * F + f] = {};
        }
        for (std::size_t k = 0; k < s.df_order && k < s.noisy_spectra.size(); ++k) {
            const Frame& x = s.noisy_spectra[k];
            for (std::size_t c = 0; c < C; ++c) {
                for (std::size_t f = 0; f < s.nb_df; ++f) {
                    const Complex a = x[c * F + f];
                    const std::size_t at = ((c * s.nb_df + f) * s.df_order + k) * 2;
                    const float wr = coefs[at], wi = coefs[at + 1];
                    Complex& o = s.frame_spectrum[c * F + f];
                    o.re += a.re * wr - a.im * wi;
                    o.im += a.re * wi + a.im * wr;
                }
            }
        }
    }

    // 13.-15.
    const std::size_t ref_at = std::max(s.df_order, s.lookahead) - s.lookahead - 1;
    if (s.lookahead >= std::max(s.df_order, s.lookahead) || ref_at >= s.noisy_spectra.size()) {
        if (s.attenuation_limit || (stage1 && s.params.use_post_filter)) {
            return dravel_error::fail("The noisy spectrum queue is too short for the lookahead");
        }
    } else {
        const Frame& reference = s.noisy_spectra[ref_at];
        if (stage1 && s.params.use_post_filter) apply_post_filter(reference, s.frame_spectrum, s.params.post_filter_factor);
        if (s.attenuation_limit) {
            const float l = *s.attenuation_limit;
            for (std::size_t i = 0; i < s.frame_spectrum.size(); ++i) {
                s.frame_spectrum[i].re = s.frame_spectrum[i].re * (1.0f - l) + reference[i].re * l;
                s.frame_spectrum[i].im = s.frame_spectrum[i].im * (1.0f - l) + reference[i].im * l;
            }
        }
    }

    // 16. Synthesis.
    for (std::size_t c = 0; c < C; ++c) {
        std::copy_n(s.frame_spectrum.begin() + static_cast<std::ptrdiff_t>(c * F), F, s.row_scratch.begin());
        s.spectral_states[c].synthesis(s.row_scratch, output.subspan(c * H, H));
    }
    return lsnr;
}

} // namespace dravel_audio_filter_noise_cancelling::deepfilternet
