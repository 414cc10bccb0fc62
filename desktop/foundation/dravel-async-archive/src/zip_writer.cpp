#include "dravel_async_archive/zip_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <zlib.h>

namespace dravel_async_archive {

using dravel_error::Error;
using dravel_error::Result;

namespace {

constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kDataDescriptorSig = 0x08074b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kEndSig = 0x06054b50;

constexpr std::uint16_t kVersionNeeded = 20;
// Made by "MS-DOS" 4.5: external attributes of 0 then mean a plain file,
// where a Unix host byte would make extractors create files with mode 0.
constexpr std::uint16_t kVersionMadeBy = 45;
constexpr std::uint16_t kZip64VersionNeeded = 45;
// Bit 3: CRC and sizes follow the data; bit 11: names are UTF-8.
constexpr std::uint16_t kFlags = (1u << 3) | (1u << 11);
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr int kLevel = 6;
constexpr std::size_t kOutBufferSize = 64 * 1024;

void put16(std::string& out, std::uint16_t v)
{
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put64(std::string& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

struct EntryRecord {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint64_t offset = 0;
};

} // namespace

struct ZipWriter::State {
    int fd = -1;
    std::uint64_t offset = 0;  // bytes handed to the file so far
    std::vector<unsigned char> out = std::vector<unsigned char>(kOutBufferSize);
    std::vector<EntryRecord> entries;
    bool entry_open = false;
    bool closed = false;
    z_stream z{};
    bool z_ready = false;
    EntryRecord current;

    ~State()
    {
        if (z_ready) deflateEnd(&z);
        if (fd >= 0) ::close(fd);
    }

    Result<void> write_all(const void* data, std::size_t size)
    {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            ssize_t n = ::write(fd, p, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return dravel_error::fail(Error::from_errno(errno, "Failed to write archive"));
            }
            p += n;
            size -= static_cast<std::size_t>(n);
            offset += static_cast<std::uint64_t>(n);
        }
        return {};
    }

    // Runs deflate over the pending input with `flush`, writing what it makes.
    Result<void> pump(int flush)
    {
        while (true) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            int rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) return dravel_error::fail("Failed to compress entry: deflate stream error");
            std::size_t made = out.size() - z.avail_out;
            if (made > 0) {
                if (auto r = write_all(out.data(), made); !r) return r;
                current.compressed += made;
            }
            if (flush == Z_FINISH) {
                if (rc == Z_STREAM_END) return {};
            } else if (z.avail_in == 0 && z.avail_out != 0) {
                return {};
            }
        }
    }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return dravel_error::fail(
            Error::from_errno(errno, "Failed to create archive " + dravel_error::quoted_path(path)));
    }
    auto state = std::make_unique<State>();
    state->fd = fd;
    return ZipWriter(std::move(state));
}

std::uint64_t ZipWriter::entry_count() const { return state_ ? state_->entries.size() : 0; }

Result<void> ZipWriter::start_entry(std::string_view name)
{
    State& s = *state_;
    if (s.closed) return dravel_error::fail("The archive is already closed");
    if (s.entry_open) return dravel_error::fail("An archive entry is still open");
    if (name.size() > 0xffff) return dravel_error::fail("Archive entry name is too long");

    if (!s.z_ready) {
        if (deflateInit2(&s.z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return dravel_error::fail("Failed to start the deflate stream");
        s.z_ready = true;
    } else if (deflateReset(&s.z) != Z_OK) {
        return dravel_error::fail("Failed to start the deflate stream");
    }

    s.current = EntryRecord{std::string(name), 0, 0, 0, s.offset};

    std::string h;
    put32(h, kLocalHeaderSig);
    put16(h, kVersionNeeded);
    put16(h, kFlags);
    put16(h, kDeflate);
    put16(h, 0);  // time
    put16(h, 0);  // date
    put32(h, 0);  // CRC, in the data descriptor
    put32(h, 0xffffffff);
    put32(h, 0xffffffff);
    put16(h, static_cast<std::uint16_t>(name.size()));
    put16(h, 20);
    h.append(name);
    put16(h, kZip64ExtraId);
    put16(h, 16);
    put64(h, 0);
    put64(h, 0);
    if (auto r = s.write_all(h.data(), h.size()); !r) return r;
    s.entry_open = true;
    return {};
}

Result<void> ZipWriter::write(const void* data, std::size_t size)
{
    State& s = *state_;
    if (!s.entry_open) return dravel_error::fail("No archive entry is open");
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // zlib counts in 32 bits; feed large writes in slices.
        std::size_t slice = std::min<std::size_t>(size, 1u << 30);
        s.current.crc = static_cast<std::uint32_t>(crc32(s.current.crc, p, static_cast<uInt>(slice)));
        s.current.uncompressed += slice;
        s.z.next_in = const_cast<unsigned char*>(p);
        s.z.avail_in = static_cast<uInt>(slice);
        if (auto r = s.pump(Z_NO_FLUSH); !r) return r;
        p += slice;
        size -= slice;
    }
    return {};
}

Result<void> ZipWriter::finish_entry()
{
    State& s = *state_;
    if (!s.entry_open) return dravel_error::fail("No archive entry is open");
    s.z.next_in = nullptr;
    s.z.avail_in = 0;
    if (auto r = s.pump(Z_FINISH); !r) return r;

    std::string d;
    put32(d, kDataDescriptorSig);
    put32(d, s.current.crc);
    put64(d, s.current.compressed);
    put64(d, s.current.uncompressed);
    if (auto r = s.write_all(d.data(), d.size()); !r) return r;
    s.entries.push_back(std::move(s.current));
    s.entry_open = false;
    return {};
}

Result<void> ZipWriter::close()
{
    State& s = *state_;
    if (s.closed) return dravel_error::fail("The archive is already closed");
    if (s.entry_open) return dravel_error::fail("An archive entry is still open");

    const std::uint64_t cd_offset = s.offset;
    std::string cd;
    for (const auto& e : s.entries) {
        put32(cd, kCentralHeaderSig);
        put16(cd, kVersionMadeBy);
        put16(cd, kVersionNeeded);
        put16(cd, kFlags);
        put16(cd, kDeflate);
        put16(cd, 0);
        put16(cd, 0);
        put32(cd, e.crc);
        put32(cd, 0xffffffff);
        put32(cd, 0xffffffff);
        put16(cd, static_cast<std::uint16_t>(e.name.size()));
        put16(cd, 28);
        put16(cd, 0);  // comment
        put16(cd, 0);  // disk
        put16(cd, 0);  // internal attributes
        put32(cd, 0);  // external attributes
        put32(cd, 0xffffffff);
        cd.append(e.name);
        put16(cd, kZip64ExtraId);
        put16(cd, 24);
        put64(cd, e.uncompressed);
        put64(cd, e.compressed);
        put64(cd, e.offset);
        if (cd.size() >= kOutBufferSize) {
            if (auto r = s.write_all(cd.data(), cd.size()); !r) return r;
            cd.clear();
        }
    }
    if (!cd.empty()) {
        if (auto r = s.write_all(cd.data(), cd.size()); !r) return r;
    }
    const std::uint64_t cd_size = s.offset - cd_offset;
    const std::uint64_t count = s.entries.size();

    std::string end;
    if (count > 0) {
        const std::uint64_t zip64_end_offset = s.offset;
        put32(end, kZip64EndSig);
        put64(end, 44);
        put16(end, kVersionMadeBy);
        put16(end, kZip64VersionNeeded);
        put32(end, 0);
        put32(end, 0);
        put64(end, count);
        put64(end, count);
        put64(end, cd_size);
        put64(end, cd_offset);
        put32(end, kZip64LocatorSig);
        put32(end, 0);
        put64(end, zip64_end_offset);
        put32(end, 1);
    }
    put32(end, kEndSig);
    put16(end, 0);
    put16(end, 0);
    const auto short_count = static_cast<std::uint16_t>(count >= 0xffff ? 0xffff : count);
    put16(end, short_count);
    put16(end, short_count);
    put32(end, cd_size >= 0xffffffff ? 0xffffffff : static_cast<std::uint32_t>(cd_size));
    // The ZIP64 record holds the real offset; the marker sends readers there.
    put32(end, count > 0 || cd_offset >= 0xffffffff ? 0xffffffff : static_cast<std::uint32_t>(cd_offset));
    put16(end, 0);
    if (auto r = s.write_all(end.data(), end.size()); !r) return r;

    s.closed = true;
    int fd = s.fd;
    s.fd = -1;
    if (::close(fd) != 0) return dravel_error::fail(Error::from_errno(errno, "Failed to close archive"));
    return {};
}

} // namespace dravel_async_archive
