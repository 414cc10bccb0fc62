#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "dravel_task/blake3.hpp"

namespace {

std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

// The reference digest from Debian's b3sum.
std::string b3sum(const std::string& data)
{
    char path[] = "/tmp/dravel-b3-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    std::ofstream(path, std::ios::binary) << data;
    std::string out;
    if (FILE* p = popen((std::string("b3sum --no-names ") + path).c_str(), "r")) {
        char buf[128];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    unlink(path);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

} // namespace

TEST(Blake3, EmptyInput)
{
    EXPECT_EQ(dravel_task::blake3_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

// Lengths around block (64), chunk (1024) and tree boundaries.
TEST(Blake3, MatchesB3sum)
{
    for (std::size_t n : {1, 63, 64, 65, 127, 128, 1023, 1024, 1025, 2048, 2049, 3072, 3073, 4096, 4097, 5120, 8192,
                          8193, 16384, 31744, 102400}) {
        const std::string data = pattern(n);
        const std::string expected = b3sum(data);
        ASSERT_EQ(expected.size(), 64u) << "b3sum did not answer";
        EXPECT_EQ(dravel_task::blake3_hex(data), expected) << "length " << n;
    }
}

TEST(Blake3, SplitUpdatesGiveTheSameDigest)
{
    const std::string data = pattern(5000);
    const std::string whole = dravel_task::blake3_hex(data);
    for (std::size_t step : {1, 7, 64, 1000, 1024}) {
        dravel_task::Blake3 h;
        for (std::size_t i = 0; i < data.size(); i += step) h.update(std::string_view(data).substr(i, step));
        EXPECT_EQ(dravel_task::to_hex(h.finalize()), whole) << "step " << step;
    }
}
