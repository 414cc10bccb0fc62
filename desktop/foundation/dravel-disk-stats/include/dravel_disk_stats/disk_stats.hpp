#pragma once

#include <cstdint>
#include <filesystem>

#include <dravel_error/error.hpp>

namespace dravel_disk_stats {

struct DiskSpace {
    std::uint64_t total_bytes = 0;
    // The whole volume's free space, whatever share of it the caller may use.
    std::uint64_t free_bytes = 0;
    friend bool operator==(const DiskSpace&, const DiskSpace&) = default;
};

// The volume that holds `path` (a folder or file on it). Fails with "Path
// contains invalid UTF-8" or "Failed to get disk space information: " and
// the system's error; never reports zeros for a path it cannot query.
dravel_error::Result<DiskSpace> disk_stats(const std::filesystem::path& path);

} // namespace dravel_disk_stats
