#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "dravel_disk_stats/disk_stats.hpp"

using dravel_disk_stats::disk_stats;

namespace {

// What `stat -f` reports for the volume: total and free blocks and the
// fundamental block size.
bool stat_f(const std::string& path, std::uint64_t& total, std::uint64_t& free)
{
    std::string cmd = "stat -f -c '%b %f %S' '" + path + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return false;
    unsigned long long blocks = 0, bfree = 0, size = 0;
    const int n = std::fscanf(p, "%llu %llu %llu", &blocks, &bfree, &size);
    ::pclose(p);
    if (n != 3) return false;
    total = blocks * size;
    free = bfree * size;
    return true;
}

} // namespace

TEST(DiskStats, MatchesTheVolumeFigures)
{
    const auto dir = std::filesystem::temp_directory_path();
    auto space = disk_stats(dir);
    ASSERT_TRUE(space) << space.error().display();
    std::uint64_t total = 0, free = 0;
    ASSERT_TRUE(stat_f(dir.string(), total, free));
    EXPECT_EQ(space->total_bytes, total);
    // Other processes write meanwhile: the free space moves a little.
    const auto diff = space->free_bytes > free ? space->free_bytes - free : free - space->free_bytes;
    EXPECT_LT(diff, 256ull << 20);
    EXPECT_GT(space->total_bytes, 0u);
    EXPECT_LE(space->free_bytes, space->total_bytes);
}

TEST(DiskStats, AFolderDeepInAVolumeGivesTheWholeVolume)
{
    const auto root = std::filesystem::temp_directory_path();
    const auto deep = root / ("dravel-disk-stats-" + std::to_string(::getpid())) / "a" / "b";
    std::filesystem::create_directories(deep);
    auto a = disk_stats(root);
    auto b = disk_stats(deep);
    std::filesystem::remove_all(root / ("dravel-disk-stats-" + std::to_string(::getpid())));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->total_bytes, b->total_bytes);
}

TEST(DiskStats, FailuresNameTheirCause)
{
    auto missing = disk_stats("/nonexistent-dravel-path/x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(),
              "Failed to get disk space information: No such file or directory (os error 2)");

    auto invalid = disk_stats(std::filesystem::path(std::string("/tmp/\xff\xfe")));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().display(), "Path contains invalid UTF-8");
}
