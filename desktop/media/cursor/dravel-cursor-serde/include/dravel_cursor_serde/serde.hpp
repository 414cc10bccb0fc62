#pragma once

// The cursor track file: a 4-byte big-endian version (1), then records of a
// 4-byte big-endian body length and a body of kind, x, y, width, height,
// time value, timescale and cursor (30 bytes), all big-endian, no padding.
// A file is complete after every written record; a record cut short at the
// end of a file (a writer still at work, or one that stopped) ends the track.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include <dravel_cursor_serde/event.hpp>
#include <dravel_error/error.hpp>

namespace dravel_cursor_serde {

inline constexpr std::uint32_t kCursorFileVersion = 1;
// Bytes of a record body written by this version.
inline constexpr std::size_t kSerializedEventSize = 30;

// The body of one record, field by field as stored. `kind` and `cursor` are
// the stored ids: event kind + 1 and cursor kind + 1.
struct SerializedCursorEvent {
    std::uint8_t kind = 0;
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    std::int64_t time_value = 0;
    std::int32_t timescale = 0;
    std::uint8_t cursor = 0;

    static SerializedCursorEvent from_event(const CursorEvent& event);
    std::array<std::uint8_t, kSerializedEventSize> to_bytes() const;
    // Parses the fields in order from the front of `body`; bytes after the
    // last field are ignored. Fails on a short body or an unknown id, with
    // the texts the reader reports after its parse prefix.
    static dravel_error::Result<SerializedCursorEvent> parse(std::span<const std::uint8_t> body);
    // Fails with "Unknown cursor event kind" for kind id 0; cursor id 0 reads
    // as cursor kind 0.
    dravel_error::Result<CursorEvent> to_event() const;
};

// Writes a track: the header when created, then one record per call, each
// straight to the file (nothing is buffered between calls).
class CursorWriter {
public:
    // Creates (or truncates) the file and writes the header.
    static dravel_error::Result<CursorWriter> write_version(const std::filesystem::path& path);

    CursorWriter(CursorWriter&& other) noexcept;
    CursorWriter& operator=(CursorWriter&& other) noexcept;
    CursorWriter(const CursorWriter&) = delete;
    CursorWriter& operator=(const CursorWriter&) = delete;
    ~CursorWriter();

    // Appends one record. Events go in the order they happened; nothing is
    // sorted or checked.
    dravel_error::Result<void> write_event(const CursorEvent& event);

private:
    explicit CursorWriter(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Reads a track forward, one record per call.
class CursorReader {
public:
    // Takes ownership of `fd` (open for reading, at the start of the file)
    // and checks the header. The descriptor is closed on failure too.
    static dravel_error::Result<CursorReader> create(int fd);
    // Opens the file at `path` for reading, then as create(). A failure to
    // open gives the system's error.
    static dravel_error::Result<CursorReader> open(const std::filesystem::path& path);

    CursorReader(CursorReader&& other) noexcept;
    CursorReader& operator=(CursorReader&& other) noexcept;
    CursorReader(const CursorReader&) = delete;
    CursorReader& operator=(const CursorReader&) = delete;
    ~CursorReader();

    // The next event, nothing at the end of the track, or an error. After
    // the end or an error the caller stops reading.
    dravel_error::Result<std::optional<CursorEvent>> read_event();

private:
    enum class Fill { Full, Eof };
    explicit CursorReader(int fd);
    // Fills `out` from the read buffer; Eof when the file ends first.
    dravel_error::Result<Fill> read_exact(std::uint8_t* out, std::size_t n);
    // Bytes between the reading position and the current end of the file.
    std::optional<std::uint64_t> bytes_left() const;

    int fd_ = -1;
    std::vector<std::uint8_t> buffer_;
    std::size_t buffer_pos_ = 0;
    std::size_t buffer_len_ = 0;
    std::uint64_t consumed_ = 4; // file offset of the next byte handed out
    std::vector<std::uint8_t> record_;
};

} // namespace dravel_cursor_serde
