#include "nnnoiseless/pitch.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <array>

namespace dravel_audio_filter_noise_cancelling::nnnoiseless {

namespace {

constexpr std::size_t kHalf = kPitchBufferSize / 2;        // 864
constexpr std::size_t kFrameHalf = kPitchFrameSize / 2;    // 480
constexpr std::size_t kLagsHalf = (kPitchMaxPeriod - 3 * kPitchMinPeriod) / 2;  // 294
constexpr int kSecondCheck[16] = {0, 0, 3, 2, 3, 2, 5, 2, 3, 2, 3, 2, 5, 2, 3, 2};

// The best two lags by normalised correlation c[i]^2 / energy of y[i..i+L).
std::pair<std::size_t, std::size_t> best_two(const float* c, const float* y, std::size_t length, std::size_t lags)
{
    float energy = 1.0f;
    for (std::size_t j = 0; j < length; ++j) energy += y[j] * y[j];
    float num[2] = {-1.0f, -1.0f};
    float den[2] = {0.0f, 0.0f};
    std::size_t best[2] = {0, 1};
    for (std::size_t i = 0; i < lags; ++i) {
        if (c[i] > 0.0f) {
            const float n = c[i] * c[i];
            if (n * den[1] > num[1] * energy) {
                if (n * den[0] > num[0] * energy) {
                    num[1] = num[0];
                    den[1] = den[0];
                    best[1] = best[0];
                    num[0] = n;
                    den[0] = energy;
                    best[0] = i;
                } else {
                    num[1] = n;
                    den[1] = energy;
                    best[1] = i;
                }
            }
        }
        energy += y[i + length] * y[i + length] - y[i] * y[i];
        energy = std::max(energy, 1.0f);
    }
    return {best[0], best[1]};
}

float dot(const float* a, const float* b, std::size_t n)
{
    float s = 0.0f;
    for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

// Dot products of x with several sequences: the sums run side by side, so
// they overlap instead of waiting on each other, and each still adds its
// terms in index order (the same result as dot()).
void dots(const float* x, const float* const* ys, float* out, std::size_t count, std::size_t n)
{
    std::size_t a = 0;
    for (; a + 4 <= count; a += 4) {
        const float *y0 = ys[a], *y1 = ys[a + 1], *y2 = ys[a + 2], *y3 = ys[a + 3];
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
        for (std::size_t j = 0; j < n; ++j) {
            const float xv = x[j];
            s0 += xv * y0[j];
            s1 += xv * y1[j];
            s2 += xv * y2[j];
            s3 += xv * y3[j];
        }
        out[a] = s0;
        out[a + 1] = s1;
        out[a + 2] = s2;
        out[a + 3] = s3;
    }
    for (; a < count; ++a) out[a] = dot(x, ys[a], n);
}

int parabolic_offset(float a, float m, float c)
{
    if (c - a > 0.7f * (m - a)) return 1;
    if (a - c > 0.7f * (m - c)) return -1;
    return 0;
}

} // namespace

namespace {

// Two registers of lags share each pass over x, one lag per lane; each lag's
// sum still runs in order.
template <class Lanes>
[[gnu::always_inline]] inline std::size_t cross_correlate_with(const float* x, const float* y, float* out,
                                                               std::size_t length, std::size_t lags)
{
    constexpr std::size_t L = sizeof(Lanes) / sizeof(float);
    std::size_t i = 0;
    for (; i + 2 * L <= lags; i += 2 * L) {
        Lanes s0{}, s1{};
        for (std::size_t j = 0; j < length; ++j) {
            Lanes v0, v1;
            std::memcpy(&v0, y + i + j, sizeof v0);
            std::memcpy(&v1, y + i + j + L, sizeof v1);
            const Lanes xv = Lanes{} + x[j];
            s0 += xv * v0;
            s1 += xv * v1;
        }
        std::memcpy(out + i, &s0, sizeof s0);
        std::memcpy(out + i + L, &s1, sizeof s1);
    }
    return i;
}

// Eight lanes where the processor has AVX2 (not FMA, which rounds differently).
[[gnu::target("avx2")]] std::size_t cross_correlate_avx2(const float* x, const float* y, float* out,
                                                         std::size_t length, std::size_t lags)
{
    return cross_correlate_with<float __attribute__((vector_size(32)))>(x, y, out, length, lags);
}

std::size_t cross_correlate_sse(const float* x, const float* y, float* out, std::size_t length, std::size_t lags)
{
    return cross_correlate_with<float __attribute__((vector_size(16)))>(x, y, out, length, lags);
}

} // namespace

void cross_correlate(const float* x, const float* y, float* out, std::size_t length, std::size_t lags)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    std::size_t i = avx2 ? cross_correlate_avx2(x, y, out, length, lags) : cross_correlate_sse(x, y, out, length, lags);
    for (; i < lags; ++i) out[i] = dot(x, y + i, length);
}

std::size_t PitchAnalyzer::find_period(std::span<const float, kPitchBufferSize> b)
{
    float* d = downsampled_.data();

    // 1. Half-rate copy.
    d[0] = 0.5f * (0.5f * b[1] + b[0]);
    for (std::size_t i = 1; i < kHalf; ++i) d[i] = 0.5f * (0.5f * (b[2 * i - 1] + b[2 * i + 1]) + b[2 * i]);

    // 2. Autocorrelation with a noise floor and lag windowing.
    // The five sums run side by side from i = 4 on; each adds its terms in
    // ascending i, as a loop per lag would.
    float ac[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (std::size_t k = 0; k < 4; ++k) {
        for (std::size_t i = k; i < 4; ++i) ac[k] += d[i] * d[i - k];
    }
    for (std::size_t i = 4; i < kHalf; ++i) {
        const float v = d[i];
        ac[0] += v * d[i];
        ac[1] += v * d[i - 1];
        ac[2] += v * d[i - 2];
        ac[3] += v * d[i - 3];
        ac[4] += v * d[i - 4];
    }
    ac[0] *= 1.0001f;
    for (std::size_t k = 1; k < 5; ++k) {
        const float ck = 0.008f * static_cast<float>(k);
        ac[k] -= ac[k] * ck * ck;
    }

    // 3. Order-4 linear predictor (Levinson-Durbin).
    float lpc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float error = ac[0];
    if (ac[0] != 0.0f) {
        for (std::size_t i = 0; i < 4; ++i) {
            float rr = 0.0f;
            for (std::size_t j = 0; j < i; ++j) rr += lpc[j] * ac[i - j];
            rr += ac[i + 1];
            const float r = -rr / error;
            lpc[i] = r;
            for (std::size_t j = 0; j < (i + 1) / 2; ++j) {
                const float t1 = lpc[j];
                const float t2 = lpc[i - 1 - j];
                lpc[j] = t1 + r * t2;
                lpc[i - 1 - j] = t2 + r * t1;
            }
            error -= r * r * error;
            if (error < 0.001f * ac[0]) break;
        }
    }

    // 4. Bandwidth expansion.
    const float expand[4] = {0.9f, 0.81f, 0.729f, 0.6561f};
    for (std::size_t i = 0; i < 4; ++i) lpc[i] *= expand[i];

    // 5. Whitening filter with an extra zero at 0.8; taps read unfiltered values.
    const float f[5] = {lpc[0] + 0.8f, lpc[1] + 0.8f * lpc[0], lpc[2] + 0.8f * lpc[1], lpc[3] + 0.8f * lpc[2],
                        0.8f * lpc[3]};
    // From a copy, so every output reads unfiltered values and the loop
    // has no dependence between outputs.
    std::array<float, kHalf + 5> u;
    std::fill_n(u.begin(), 5, 0.0f);
    std::copy_n(d, kHalf, u.begin() + 5);
    for (std::size_t i = 0; i < kHalf; ++i) {
        const float* p = u.data() + i;
        d[i] = p[5] + f[0] * p[4] + f[1] * p[3] + f[2] * p[2] + f[3] * p[1] + f[4] * p[0];
    }

    // 6. Coarse search at quarter rate.
    float* history = scratch_.data();
    for (std::size_t j = 0; j < decimated_frame_.size(); ++j) decimated_frame_[j] = d[384 + 2 * j];
    for (std::size_t j = 0; j < 387; ++j) history[j] = d[2 * j];
    cross_correlate(decimated_frame_.data(), history, correlation_.data(), 240, 147);

    // 7. Two best coarse lags.
    const auto [b0, b1] = best_two(correlation_.data(), history, 240, 147);

    // 8. Fine search at half rate around them.
    std::array<std::size_t, 10> near{};
    std::array<const float*, 10> near_at{};
    std::size_t near_count = 0;
    for (std::size_t i = 0; i < kLagsHalf; ++i) {
        correlation_[i] = 0.0f;
        const auto ii = static_cast<long>(i);
        if (std::labs(ii - 2 * static_cast<long>(b0)) <= 2 || std::labs(ii - 2 * static_cast<long>(b1)) <= 2) {
            near[near_count] = i;
            near_at[near_count++] = d + i;
        }
    }
    std::array<float, 10> near_dot{};
    dots(d + 384, near_at.data(), near_dot.data(), near_count, kFrameHalf);
    for (std::size_t k = 0; k < near_count; ++k) correlation_[near[k]] = std::max(-1.0f, near_dot[k]);

    // 9.-10. Best fine lag with a pseudo-interpolated offset.
    const std::size_t best = best_two(correlation_.data(), d, kFrameHalf, kLagsHalf).first;
    int offset = 0;
    if (best > 0 && best < kLagsHalf - 1) {
        offset = parabolic_offset(correlation_[best - 1], correlation_[best], correlation_[best + 1]);
    }
    const long lag = 2 * static_cast<long>(best) - offset;

    // 11. Multiples of the period, at half rate.
    const float* x = d + 384;
    std::size_t t0 = static_cast<std::size_t>((static_cast<long>(kPitchMaxPeriod) - lag) / 2);
    t0 = std::min<std::size_t>(t0, 383);

    // The candidate lags of step 11 depend only on t0: all their dot
    // products are taken in one go.
    struct Candidate {
        std::size_t t1, t1b;
    };
    std::array<Candidate, 14> candidates{};
    std::size_t candidate_count = 0;
    for (std::size_t k = 2; k <= 15; ++k) {
        const std::size_t t1 = (2 * t0 + k) / (2 * k);
        if (t1 < 30) break;
        std::size_t t1b;
        if (k == 2) {
            t1b = t1 + t0 > 384 ? t0 : t0 + t1;
        } else {
            t1b = (2 * static_cast<std::size_t>(kSecondCheck[k]) * t0 + k) / (2 * k);
        }
        candidates[candidate_count++] = {t1, t1b};
    }
    std::array<const float*, 30> lag_at{};
    lag_at[0] = x;
    lag_at[1] = x - t0;
    for (std::size_t c = 0; c < candidate_count; ++c) {
        lag_at[2 + 2 * c] = x - candidates[c].t1;
        lag_at[3 + 2 * c] = x - candidates[c].t1b;
    }
    std::array<float, 30> lag_dot{};
    dots(x, lag_at.data(), lag_dot.data(), 2 + 2 * candidate_count, kFrameHalf);
    const float xx = lag_dot[0];
    const float xy = lag_dot[1];
    float* energy = scratch_.data();
    energy[0] = xx;
    float running = xx;
    for (std::size_t k = 1; k <= 384; ++k) {
        const float old = x[-static_cast<std::ptrdiff_t>(k)];
        const float gone = x[kFrameHalf - k];
        running += old * old - gone * gone;
        energy[k] = std::max(running, 0.0f);
    }

    float best_xy = xy;
    float best_yy = energy[t0];
    const float g0 = xy / std::sqrt(xx * best_yy + 1.0f);
    float g = g0;
    std::size_t period_half = t0;
    const long previous = static_cast<long>(last_period_ / 2);
    for (std::size_t c = 0; c < candidate_count; ++c) {
        const std::size_t k = c + 2;
        const auto [t1, t1b] = candidates[c];
        const float xy1 = 0.5f * (lag_dot[2 + 2 * c] + lag_dot[3 + 2 * c]);
        const float yy1 = 0.5f * (energy[t1] + energy[t1b]);
        const float g1 = xy1 / std::sqrt(xx * yy1 + 1.0f);
        const long dist = std::labs(static_cast<long>(t1) - previous);
        float cont = 0.0f;
        if (dist <= 1) {
            cont = last_gain_;
        } else if (dist == 2 && 5 * k * k < t0) {
            cont = 0.5f * last_gain_;
        }
        const float threshold = t1 >= 90 ? std::max(0.3f, 0.7f * g0 - cont) : std::max(0.4f, 0.85f * g0 - cont);
        if (g1 > threshold) {
            best_xy = xy1;
            best_yy = yy1;
            period_half = t1;
            g = g1;
        }
    }

    const float p = std::max(best_xy, 0.0f);
    const float pg = best_yy <= p ? 1.0f : p / (best_yy + 1.0f);

    float c[3];
    const float* around[3] = {x - (period_half - 1), x - period_half, x - (period_half + 1)};
    dots(x, around, c, 3, kFrameHalf);
    const int refine = parabolic_offset(c[0], c[1], c[2]);
    const long period = std::max<long>(static_cast<long>(kPitchMinPeriod), 2 * static_cast<long>(period_half) + refine);
    last_period_ = static_cast<std::size_t>(period);
    last_gain_ = std::isnan(pg) ? g : std::min(pg, g);
    return last_period_;
}

} // namespace dravel_audio_filter_noise_cancelling::nnnoiseless
