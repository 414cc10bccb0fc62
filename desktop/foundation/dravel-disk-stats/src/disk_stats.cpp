#include "dravel_disk_stats/disk_stats.hpp"

#include <cerrno>
#include <sys/statvfs.h>

#include <dravel_error/utf8.hpp>

namespace dravel_disk_stats {

dravel_error::Result<DiskSpace> disk_stats(const std::filesystem::path& path)
{
    const std::string& text = path.native();
    if (!dravel_error::valid_utf8(text)) return dravel_error::fail("Path contains invalid UTF-8");
    struct statvfs st {};
    int rc;
    do {
        rc = ::statvfs(text.c_str(), &st);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        return dravel_error::fail("Failed to get disk space information: " +
                                  dravel_error::Error::from_errno(errno).display());
    }
    // Sizes are counted in fragments; f_bfree includes the blocks kept for
    // the superuser, as the whole volume's free space should.
    const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    return DiskSpace{static_cast<std::uint64_t>(st.f_blocks) * unit, static_cast<std::uint64_t>(st.f_bfree) * unit};
}

} // namespace dravel_disk_stats
