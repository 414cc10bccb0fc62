#include "dravel_store_engine/env.hpp"

#include <cmath>
#include <memory>
#include <mutex>
#include <random>

namespace dravel_store::engine {

namespace {

// splitmix64: tiny, and one seed gives one reproducible stream.
struct SplitMix {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
};

std::function<std::uint64_t()> locked_generator(std::uint64_t seed)
{
    struct Shared {
        std::mutex mutex;
        SplitMix mix;
    };
    auto shared = std::make_shared<Shared>();
    shared->mix.state = seed;
    return [shared] {
        std::lock_guard lock(shared->mutex);
        return shared->mix.next();
    };
}

} // namespace

Env Env::system()
{
    std::random_device device;
    const std::uint64_t seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    return Env{[] { return std::chrono::system_clock::now(); }, locked_generator(seed)};
}

Env Env::seeded(std::uint64_t seed, double unix_seconds)
{
    // Whole seconds and nanoseconds apart: one cast of the whole value to
    // nanoseconds would round at 256 ns near today's dates, and the clock
    // would no longer read back as the seconds it was given.
    double whole = std::floor(unix_seconds);
    auto nanos = static_cast<std::int64_t>(std::llround((unix_seconds - whole) * 1e9));
    if (nanos >= 1'000'000'000) {
        whole += 1.0;
        nanos -= 1'000'000'000;
    }
    const auto since_epoch = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(static_cast<std::int64_t>(whole)) + std::chrono::nanoseconds(nanos));
    const std::chrono::system_clock::time_point at{since_epoch};
    return Env{[at] { return at; }, locked_generator(seed)};
}

dravel_error::Result<double> unix_time(const Env& env)
{
    const auto since = env.now().time_since_epoch();
    if (since.count() < 0) return dravel_error::fail("System time is before the Unix epoch");
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    return static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1'000'000'000.0;
}

std::string new_uuid_v4(const Env& env)
{
    std::uint8_t bytes[16];
    for (int half = 0; half < 2; ++half) {
        const std::uint64_t r = env.random();
        for (int i = 0; i < 8; ++i) bytes[half * 8 + i] = static_cast<std::uint8_t>(r >> (8 * i));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 0x0f]);
    }
    return out;
}

} // namespace dravel_store::engine
