#include "support.hpp"

#include <cstring>

namespace nc_test {

std::vector<float> read_wav(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<float> out;
    if (bytes.size() < 12) return out;
    std::size_t at = 12;
    std::uint16_t format = 0, bits = 0;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        const std::string id(&bytes[at], 4);
        if (id == "fmt ") {
            std::memcpy(&format, &bytes[at + 8], 2);
            std::memcpy(&bits, &bytes[at + 22], 2);
            if (format == 0xFFFE) std::memcpy(&format, &bytes[at + 32], 2);
        } else if (id == "data") {
            const std::size_t end = std::min<std::size_t>(bytes.size(), at + 8 + size);
            for (std::size_t p = at + 8; p + bits / 8 <= end; p += bits / 8) {
                if (format == 3 && bits == 32) {
                    float v;
                    std::memcpy(&v, &bytes[p], 4);
                    out.push_back(v);
                } else if (format == 1 && bits == 16) {
                    std::int16_t v;
                    std::memcpy(&v, &bytes[p], 2);
                    out.push_back(float(v) / 32768.0f);
                }
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

std::filesystem::path noisy_speech_48k()
{
    const auto dir = temp_dir();
    const auto out = dir / "noisy_speech_48k.wav";
    if (std::filesystem::exists(out)) return out;
    const std::string d = dir.string();
    const bool ok = run("espeak-ng -w " + d + "/a.wav 'The quick brown fox jumps over the lazy dog.' 2>/dev/null") &&
                    run("espeak-ng -w " + d + "/b.wav 'Noise cancelling keeps the voice clear.' 2>/dev/null") &&
                    run("sox " + d + "/a.wav " + d + "/b.wav -r 48000 -b 32 -e floating-point " + d +
                        "/speech.wav pad 0.5 0.8 2>/dev/null") &&
                    run("sox -n -r 48000 -b 32 -e floating-point -c 1 " + d +
                        "/noise.wav synth \"$(soxi -D " + d + "/speech.wav)\" whitenoise vol 0.05 2>/dev/null") &&
                    run("sox -m " + d + "/speech.wav " + d + "/noise.wav -b 32 -e floating-point " + out.string() +
                        " 2>/dev/null");
    return ok ? out : std::filesystem::path();
}

} // namespace nc_test
