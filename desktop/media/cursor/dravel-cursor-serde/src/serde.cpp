#include <dravel_cursor_serde/serde.hpp>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace dravel_cursor_serde {

namespace {

using dravel_error::Error;
using dravel_error::fail;
using dravel_error::Result;

constexpr std::size_t kReadBufferSize = 8192;
constexpr std::uint8_t kEventKindIds = 4; // ids 0 to 3
constexpr std::uint8_t kCursorIds = 20;   // ids 0 to 19
constexpr const char* kEndOfFileText = "failed to fill whole buffer";

std::string os_error_text(int code)
{
    return Error::from_errno(code).message();
}

void put_u32(std::uint8_t* out, std::uint32_t v)
{
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}

void put_u64(std::uint8_t* out, std::uint64_t v)
{
    put_u32(out, static_cast<std::uint32_t>(v >> 32));
    put_u32(out + 4, static_cast<std::uint32_t>(v));
}

std::uint32_t get_u32(const std::uint8_t* in)
{
    return (std::uint32_t(in[0]) << 24) | (std::uint32_t(in[1]) << 16) | (std::uint32_t(in[2]) << 8) |
           std::uint32_t(in[3]);
}

std::uint64_t get_u64(const std::uint8_t* in)
{
    return (std::uint64_t(get_u32(in)) << 32) | get_u32(in + 4);
}

// Writes all of `data`, repeating interrupted and partial writes. Gives the
// failure's text on error.
std::optional<std::string> write_all(int fd, const std::uint8_t* data, std::size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return os_error_text(errno);
        }
        if (w == 0) return std::string("failed to write whole buffer");
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return std::nullopt;
}

// Reads a big-endian field of `bytes` bytes from the front of `body` at `pos`,
// failing like the record parser when the body is too short.
Result<const std::uint8_t*> take(std::span<const std::uint8_t> body, std::size_t& pos, std::size_t bytes)
{
    if (body.size() - pos < bytes) {
        return fail(fmt::format("Not enough data, need {} bits (or {} bytes)", bytes * 8, bytes));
    }
    const std::uint8_t* p = body.data() + pos;
    pos += bytes;
    return p;
}

std::string enum_mismatch(std::uint8_t id, const char* name)
{
    return fmt::format("Parse error: Could not match enum variant id = {} on enum `{}`", id, name);
}

} // namespace

// ---------------------------------------------------------------- records

SerializedCursorEvent SerializedCursorEvent::from_event(const CursorEvent& event)
{
    SerializedCursorEvent s;
    s.kind = static_cast<std::uint8_t>(static_cast<std::uint8_t>(event.kind) + 1);
    s.x = event.x;
    s.y = event.y;
    s.width = event.width;
    s.height = event.height;
    s.time_value = event.time.value;
    s.timescale = event.time.timescale;
    s.cursor = static_cast<std::uint8_t>(static_cast<std::uint8_t>(event.cursor) + 1);
    return s;
}

std::array<std::uint8_t, kSerializedEventSize> SerializedCursorEvent::to_bytes() const
{
    std::array<std::uint8_t, kSerializedEventSize> out{};
    out[0] = kind;
    put_u32(&out[1], std::bit_cast<std::uint32_t>(x));
    put_u32(&out[5], std::bit_cast<std::uint32_t>(y));
    put_u32(&out[9], std::bit_cast<std::uint32_t>(width));
    put_u32(&out[13], std::bit_cast<std::uint32_t>(height));
    put_u64(&out[17], static_cast<std::uint64_t>(time_value));
    put_u32(&out[25], static_cast<std::uint32_t>(timescale));
    out[29] = cursor;
    return out;
}

Result<SerializedCursorEvent> SerializedCursorEvent::parse(std::span<const std::uint8_t> body)
{
    SerializedCursorEvent s;
    std::size_t pos = 0;

    auto kind = take(body, pos, 1);
    if (!kind) return fail(kind.error());
    s.kind = **kind;
    if (s.kind >= kEventKindIds) return fail(enum_mismatch(s.kind, "SerializedCursorEventKind"));

    float* floats[] = {&s.x, &s.y, &s.width, &s.height};
    for (float* f : floats) {
        auto p = take(body, pos, 4);
        if (!p) return fail(p.error());
        *f = std::bit_cast<float>(get_u32(*p));
    }

    auto value = take(body, pos, 8);
    if (!value) return fail(value.error());
    s.time_value = static_cast<std::int64_t>(get_u64(*value));

    auto timescale = take(body, pos, 4);
    if (!timescale) return fail(timescale.error());
    s.timescale = static_cast<std::int32_t>(get_u32(*timescale));

    auto cursor = take(body, pos, 1);
    if (!cursor) return fail(cursor.error());
    s.cursor = **cursor;
    if (s.cursor >= kCursorIds) return fail(enum_mismatch(s.cursor, "SerializedCursor"));
    return s;
}

Result<CursorEvent> SerializedCursorEvent::to_event() const
{
    CursorEvent e;
    switch (kind) {
    case 1: e.kind = CursorEventKind::ButtonDown; break;
    case 2: e.kind = CursorEventKind::ButtonUp; break;
    case 3: e.kind = CursorEventKind::Move; break;
    default: return fail("Unknown cursor event kind");
    }
    e.cursor = static_cast<CursorKind>(cursor == 0 ? 0 : cursor - 1);
    e.x = x;
    e.y = y;
    e.width = width;
    e.height = height;
    e.time = dravel_time::Time{time_value, timescale};
    return e;
}

// ----------------------------------------------------------------- writer

Result<CursorWriter> CursorWriter::write_version(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(Error::from_errno(errno));
    CursorWriter writer(fd);
    std::uint8_t header[4];
    put_u32(header, kCursorFileVersion);
    if (auto err = write_all(fd, header, sizeof header)) return fail("Failed to write version: " + *err);
    return writer;
}

CursorWriter::CursorWriter(CursorWriter&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

CursorWriter& CursorWriter::operator=(CursorWriter&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

CursorWriter::~CursorWriter()
{
    if (fd_ >= 0) ::close(fd_);
}

Result<void> CursorWriter::write_event(const CursorEvent& event)
{
    if (fd_ < 0) return fail("Failed to write serialized count: the writer is closed");
    const auto body = SerializedCursorEvent::from_event(event).to_bytes();
    std::uint8_t length[4];
    put_u32(length, static_cast<std::uint32_t>(body.size()));
    if (auto err = write_all(fd_, length, sizeof length)) return fail("Failed to write serialized count: " + *err);
    if (auto err = write_all(fd_, body.data(), body.size())) return fail("Failed to write serialized bytes: " + *err);
    return {};
}

// ----------------------------------------------------------------- reader

CursorReader::CursorReader(int fd) : fd_(fd), buffer_(kReadBufferSize) {}

Result<CursorReader> CursorReader::create(int fd)
{
    CursorReader reader(fd); // owns the descriptor from here on
    std::uint8_t header[4];
    std::size_t got = 0;
    while (got < sizeof header) {
        ssize_t r = ::read(fd, header + got, sizeof header - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail("Failed to read version: " + os_error_text(errno));
        }
        if (r == 0) return fail(std::string("Failed to read version: ") + kEndOfFileText);
        got += static_cast<std::size_t>(r);
    }
    const std::uint32_t version = get_u32(header);
    if (version != kCursorFileVersion) return fail(fmt::format("Unsupported version: {}", version));
    return reader;
}

Result<CursorReader> CursorReader::open(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(Error::from_errno(errno));
    return create(fd);
}

CursorReader::CursorReader(CursorReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      buffer_pos_(other.buffer_pos_),
      buffer_len_(other.buffer_len_),
      consumed_(other.consumed_),
      record_(std::move(other.record_))
{
}

CursorReader& CursorReader::operator=(CursorReader&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        buffer_pos_ = other.buffer_pos_;
        buffer_len_ = other.buffer_len_;
        consumed_ = other.consumed_;
        record_ = std::move(other.record_);
    }
    return *this;
}

CursorReader::~CursorReader()
{
    if (fd_ >= 0) ::close(fd_);
}

Result<CursorReader::Fill> CursorReader::read_exact(std::uint8_t* out, std::size_t n)
{
    while (n > 0) {
        if (buffer_pos_ == buffer_len_) {
            if (n >= buffer_.size()) {
                // A large read bypasses the buffer.
                ssize_t r = ::read(fd_, out, n);
                if (r < 0) {
                    if (errno == EINTR) continue;
                    return fail(os_error_text(errno));
                }
                if (r == 0) return Fill::Eof;
                out += r;
                n -= static_cast<std::size_t>(r);
                consumed_ += static_cast<std::uint64_t>(r);
                continue;
            }
            ssize_t r = ::read(fd_, buffer_.data(), buffer_.size());
            if (r < 0) {
                if (errno == EINTR) continue;
                return fail(os_error_text(errno));
            }
            if (r == 0) return Fill::Eof;
            buffer_pos_ = 0;
            buffer_len_ = static_cast<std::size_t>(r);
        }
        const std::size_t k = std::min(n, buffer_len_ - buffer_pos_);
        std::memcpy(out, buffer_.data() + buffer_pos_, k);
        buffer_pos_ += k;
        out += k;
        n -= k;
        consumed_ += k;
    }
    return Fill::Full;
}

std::optional<std::uint64_t> CursorReader::bytes_left() const
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    return size > consumed_ ? size - consumed_ : 0;
}

Result<std::optional<CursorEvent>> CursorReader::read_event()
{
    if (fd_ < 0) return std::optional<CursorEvent>{};
    record_.clear();

    std::uint8_t length_bytes[4];
    auto length_read = read_exact(length_bytes, sizeof length_bytes);
    if (!length_read) return fail("Failed to read serialized count: " + length_read.error().message());
    if (*length_read == Fill::Eof) return std::optional<CursorEvent>{};
    const std::uint32_t length = get_u32(length_bytes);

    // A length running past the current end of the file is a record cut
    // short: end the track without allocating for it.
    if (auto left = bytes_left(); left && length > *left) return std::optional<CursorEvent>{};

    record_.resize(length);
    auto body_read = read_exact(record_.data(), record_.size());
    if (!body_read) return fail("Failed to read from reader: " + body_read.error().message());
    if (*body_read == Fill::Eof) return std::optional<CursorEvent>{};

    auto parsed = SerializedCursorEvent::parse(record_);
    if (!parsed) return fail("Failed to parse serialized event: " + parsed.error().message());
    auto event = parsed->to_event();
    if (!event) return fail(event.error());
    return std::optional<CursorEvent>(*event);
}

} // namespace dravel_cursor_serde
