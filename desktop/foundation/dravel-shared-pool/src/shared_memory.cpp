#include "dravel_shared_pool/shared_memory.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <dravel_log/log.hpp>

namespace dravel_shared_pool {

namespace {

using dravel_error::Error;
using dravel_error::Result;

constexpr std::uint64_t kHeader = 4;

std::string object_name(const std::string& id) { return "/" + SharedMemory::mapping_name(id); }

Error create_failed(int code)
{
    return Error(fmt::format("Failed to create shared memory mapping {}", static_cast<std::uint32_t>(code)));
}

Error open_failed(int code)
{
    return Error(fmt::format("Failed to open shared memory mapping {}", static_cast<std::uint32_t>(code)));
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

std::string SharedMemory::mapping_name(const std::string& buffer_id) { return "dravel-shared-pool-" + buffer_id; }

Result<SharedMemory> SharedMemory::create(const std::string& buffer_id, std::uint64_t data_size)
{
    if (data_size == 0) return dravel_error::fail("Size must be greater than 0");
    if (data_size > static_cast<std::uint64_t>(INT64_MAX) - kHeader) return dravel_error::fail(create_failed(EFBIG));
    const std::uint64_t total = data_size + kHeader;
    const std::string name = object_name(buffer_id);

    Fd fd;
    fd.fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd.fd < 0 && errno == EEXIST) {
        // An object of that name is reused, as the named mapping would be.
        fd.fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0600);
    }
    if (fd.fd < 0) return dravel_error::fail(create_failed(errno));

    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) return dravel_error::fail(create_failed(errno));
    if (static_cast<std::uint64_t>(st.st_size) < total && ::ftruncate(fd.fd, static_cast<off_t>(total)) != 0) {
        const int code = errno;
        ::shm_unlink(name.c_str());
        return dravel_error::fail(create_failed(code));
    }

    void* view = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd.fd, 0);
    if (view == MAP_FAILED) {
        const int code = errno;
        ::shm_unlink(name.c_str());
        return dravel_error::fail(create_failed(code));
    }

    return SharedMemory(buffer_id, static_cast<std::byte*>(view), total, data_size, true);
}

Result<SharedMemory> SharedMemory::open(const std::string& buffer_id, std::uint64_t data_size)
{
    if (data_size == 0) return dravel_error::fail("Size must be greater than 0");
    const std::string name = object_name(buffer_id);

    Fd fd;
    fd.fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd.fd < 0) return dravel_error::fail(open_failed(errno));

    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) return dravel_error::fail(Error::from_errno(errno));
    const auto real = static_cast<std::uint64_t>(st.st_size);
    // The size comes from a peer's reference; the object's real size decides
    // what may be read.
    if (real < kHeader || data_size > real - kHeader) {
        return dravel_error::fail(fmt::format("Shared memory mapping {} holds {} bytes, fewer than {} + 4",
                                              buffer_id, real, data_size));
    }

    void* view = ::mmap(nullptr, real, PROT_READ | PROT_WRITE, MAP_SHARED, fd.fd, 0);
    if (view == MAP_FAILED) return dravel_error::fail(open_failed(errno));

    return SharedMemory(buffer_id, static_cast<std::byte*>(view), real, data_size, false);
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : id_(std::move(other.id_)),
      view_(std::exchange(other.view_, nullptr)),
      mapped_size_(other.mapped_size_),
      data_size_(other.data_size_),
      created_(other.created_)
{
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept
{
    if (this != &other) {
        release();
        id_ = std::move(other.id_);
        view_ = std::exchange(other.view_, nullptr);
        mapped_size_ = other.mapped_size_;
        data_size_ = other.data_size_;
        created_ = other.created_;
    }
    return *this;
}

SharedMemory::~SharedMemory() { release(); }

void SharedMemory::release()
{
    if (!view_) return;
    if (::munmap(view_, mapped_size_) != 0) {
        DRAVEL_DEBUG("dravel_shared_pool::shared_memory::linux", "error while unmapping view of file {}",
                     std::strerror(errno));
    }
    view_ = nullptr;
    // Unlike a paging-file mapping, a shm object outlives its last handle;
    // its creator removes the name so nothing is left behind. Views already
    // open elsewhere stay valid.
    if (created_) ::shm_unlink(object_name(id_).c_str());
}

std::uint32_t SharedMemory::version() const
{
    std::uint8_t b[4];
    std::memcpy(b, view_, 4);
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void SharedMemory::set_version(std::uint32_t version)
{
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(version >> 8),
                               static_cast<std::uint8_t>(version >> 16), static_cast<std::uint8_t>(version >> 24)};
    std::memcpy(view_, b, 4);
}

std::span<std::byte> SharedMemory::data() { return {view_ + kHeader, static_cast<std::size_t>(data_size_)}; }

std::span<const std::byte> SharedMemory::data() const
{
    return {view_ + kHeader, static_cast<std::size_t>(data_size_)};
}

} // namespace dravel_shared_pool
