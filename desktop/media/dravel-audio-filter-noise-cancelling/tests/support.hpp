#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <dravel_test_log/capture.hpp>

namespace nc_test {

// The warnings and errors logged since the last look.
inline std::vector<std::string> take_warnings() { return dravel_test::LogCapture::instance().take_warnings(); }

struct LayerSpec {
    int inputs;
    int neurons;
    int activation;  // 0 tanh, 1 sigmoid, 2 relu
};

// A weights file of the six records (dense, GRU, GRU, GRU, dense, dense)
// with every weight and bias from `fill` (called in file order).
inline std::vector<std::uint8_t> weights_file_layers(const std::array<LayerSpec, 6>& layers,
                                                     const std::function<std::int8_t()>& fill)
{
    std::vector<std::uint8_t> out;
    for (std::size_t n = 0; n < layers.size(); ++n) {
        const LayerSpec& l = layers[n];
        const bool gru = n >= 1 && n <= 3;
        out.push_back(std::uint8_t(l.inputs));
        out.push_back(std::uint8_t(l.neurons));
        out.push_back(std::uint8_t(l.activation));
        const int count = gru ? 3 * l.neurons * (l.inputs + l.neurons + 1) : l.neurons * (l.inputs + 1);
        for (int k = 0; k < count; ++k) out.push_back(std::uint8_t(fill()));
    }
    return out;
}

inline std::vector<std::uint8_t> weights_file(int i, int v, int s, int d, const std::function<std::int8_t()>& fill,
                                              int gru_activation = 0)
{
    return weights_file_layers({LayerSpec{42, i, 0}, LayerSpec{i, v, gru_activation},
                                LayerSpec{i + v + 42, s, gru_activation}, LayerSpec{v + s + 42, d, gru_activation},
                                LayerSpec{d, 22, 1}, LayerSpec{v, 1, 1}},
                               fill);
}

inline std::vector<std::uint8_t> zero_weights() { return weights_file(24, 24, 48, 96, [] { return std::int8_t(0); }); }

inline std::vector<std::uint8_t> random_weights(unsigned seed = 7)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(-40, 40);
    return weights_file(24, 24, 48, 96, [&] { return std::int8_t(dist(rng)); });
}

// The test process's own folder, removed when the process ends.
inline std::filesystem::path temp_dir()
{
    struct Owned {
        std::filesystem::path dir;
        bool made = false;
        Owned()
        {
            std::string tmpl = (std::filesystem::temp_directory_path() / "dravel-nc-XXXXXX").string();
            made = ::mkdtemp(tmpl.data()) != nullptr;
            dir = made ? std::filesystem::path(tmpl) : std::filesystem::temp_directory_path();
        }
        ~Owned()
        {
            std::error_code ec;
            if (made) std::filesystem::remove_all(dir, ec);
        }
    };
    static const Owned owned;
    return owned.dir;
}

inline std::filesystem::path write_file(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    auto p = temp_dir() / name;
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
}

// Mono float samples of a WAV written by sox (float or 16-bit PCM).
std::vector<float> read_wav(const std::filesystem::path& path);

// Runs a shell command; true on exit status 0.
inline bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Speech with silences between phrases and steady noise, mono 48 kHz, made
// with espeak-ng and sox into the test folder; empty when the tools are
// missing.
std::filesystem::path noisy_speech_48k();

} // namespace nc_test
