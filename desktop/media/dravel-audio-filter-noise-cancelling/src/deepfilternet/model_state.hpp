#pragma once

// The per-stream state of a DeepFilterNet model (internal; tests look in).

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <dravel_onnx/onnx.hpp>

#include "deepfilternet/inference.hpp"
#include "deepfilternet/spectral.hpp"

namespace dravel_audio_filter_noise_cancelling::deepfilternet {

using Frame = std::vector<Complex>;  // C x F complex values, row after row

// A graph run one frame at a time. Inputs after the named ones, and outputs
// after the named ones, are its streaming memory: the k-th extra output of a
// run feeds the k-th extra input of the next run, zeros at first.
struct Graph {
    std::shared_ptr<dravel_onnx::Session> session;
    std::vector<std::string> inputs;      // named inputs, then state inputs
    std::vector<std::string> outputs;     // named outputs, then state outputs
    std::size_t named_inputs = 0;
    std::size_t named_outputs = 0;        // 0: the first output only
    std::vector<std::vector<std::int64_t>> state_shapes;
};

struct GraphState {
    std::vector<std::vector<float>> memory;
};

struct ModelState {
    // Shared, read-only after set-up.
    std::shared_ptr<const Graph> encoder, erb_decoder, df_decoder;
    // Per stream.
    GraphState encoder_state, erb_state, df_state;
    std::vector<float> erb_feature_input;   // [C, 1, 1, nb_erb]
    std::vector<Complex> spec_feature_input;  // [C, 1, nb_df, 2]
    std::vector<float> spec_feature_permuted; // [C, 2, 1, nb_df]
    Frame frame_spectrum;
    std::vector<SpectralState> spectral_states;
    std::deque<Frame> enhanced_spectra, noisy_spectra;
    std::optional<float> attenuation_limit;
    std::size_t lookahead = 0, conv_lookahead = 0, sr = 0, channels = 1, fft_size = 0, hop_size = 0, nb_erb = 0,
                min_nb_erb_freqs = 0, nb_df = 0, freq_bins = 0, df_order = 0, conv_ch = 0;
    std::uint64_t silent_frames = 0;
    float norm_alpha = 0.0f;
    DeepFilterRunParams params;
    Frame row_scratch;
};

} // namespace dravel_audio_filter_noise_cancelling::deepfilternet
