#include <dravel_cursor_serde/serde.hpp>

#include <bit>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace dravel_cursor_serde;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The record of a move to (100, 50) in a 1920 by 1080 region at one second,
// with the arrow cursor.
const Bytes kMoveRecord = {0x00, 0x00, 0x00, 0x1E, 0x03, 0x42, 0xC8, 0x00, 0x00, 0x42, 0x48, 0x00,
                           0x00, 0x44, 0xF0, 0x00, 0x00, 0x44, 0x87, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0x00, 0x3B, 0x9A, 0xCA, 0x00, 0x3B, 0x9A, 0xCA, 0x00, 0x01};
const Bytes kHeader = {0x00, 0x00, 0x00, 0x01};

CursorEvent move_event()
{
    return CursorEvent{{1'000'000'000, 1'000'000'000}, 100, 50, 1920, 1080, CursorKind::Arrow, CursorEventKind::Move};
}

class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("dravel-cursor-serde-" + std::to_string(rd()) + std::to_string(::getpid()));
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    fs::path file(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

Bytes read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const Bytes& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A record whose length field says `length` and whose body is `body`.
Bytes record(std::uint32_t length, const Bytes& body)
{
    Bytes out = {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8), std::uint8_t(length)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes move_body() { return Bytes(kMoveRecord.begin() + 4, kMoveRecord.end()); }

Bytes body_prefix(std::size_t n) { return Bytes(kMoveRecord.begin() + 4, kMoveRecord.begin() + 4 + static_cast<std::ptrdiff_t>(n)); }

struct ReadOutcome {
    std::vector<CursorEvent> events;
    std::optional<std::string> error;
};

// Reads a whole track: its events until the end or the first error.
ReadOutcome read_all(const fs::path& p)
{
    ReadOutcome out;
    auto reader = CursorReader::open(p);
    if (!reader) {
        out.error = reader.error().message();
        return out;
    }
    for (;;) {
        auto ev = reader->read_event();
        if (!ev) {
            out.error = ev.error().message();
            return out;
        }
        if (!*ev) return out;
        out.events.push_back(**ev);
    }
}

TEST(CursorWriter, WritesTheHeaderAndTheExampleRecordByteForByte)
{
    TempDir dir;
    auto path = dir.file("take.cursor");
    {
        auto writer = CursorWriter::write_version(path);
        ASSERT_TRUE(writer) << writer.error().message();
        EXPECT_EQ(read_file(path), kHeader) << "the header is on disk before any event";
        ASSERT_TRUE(writer->write_event(move_event()));
        // Complete after every write: no flush or close needed.
        EXPECT_EQ(read_file(path), concat({kHeader, kMoveRecord}));
    }
    EXPECT_EQ(read_file(path), concat({kHeader, kMoveRecord}));
}

TEST(CursorWriter, ReplacesAnExistingFile)
{
    TempDir dir;
    auto path = dir.file("take.cursor");
    write_file(path, Bytes(500, 0xAB));
    auto writer = CursorWriter::write_version(path);
    ASSERT_TRUE(writer);
    EXPECT_EQ(read_file(path), kHeader);
}

TEST(CursorWriter, FailsWithTheSystemErrorWhenTheFileCannotBeCreated)
{
    TempDir dir;
    auto writer = CursorWriter::write_version(dir.file("missing-folder") / "take.cursor");
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().message(), dravel_error::Error::from_errno(ENOENT).message());
}

TEST(CursorWriter, ReportsAFailedWriteWithItsPrefix)
{
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    auto writer = CursorWriter::write_version("/dev/full");
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().message().rfind("Failed to write version: ", 0), 0u) << writer.error().message();
}

TEST(CursorReader, ReadsTheExampleRecord)
{
    TempDir dir;
    auto path = dir.file("take.cursor");
    write_file(path, concat({kHeader, kMoveRecord}));
    auto out = read_all(path);
    ASSERT_FALSE(out.error) << *out.error;
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0], move_event());
}

TEST(CursorReader, RoundTripsEveryEventKindAndCursorKindBitForBit)
{
    TempDir dir;
    auto path = dir.file("take.cursor");
    std::vector<CursorEvent> events;
    const CursorEventKind kinds[] = {CursorEventKind::ButtonDown, CursorEventKind::ButtonUp, CursorEventKind::Move};
    const float odd[] = {-12.25f, -0.0f, 1e-40f /* subnormal */, 3.4e38f, std::bit_cast<float>(0x7FC00001u) /* NaN */};
    std::int64_t value = -5;
    for (auto kind : kinds) {
        for (std::uint8_t c = 0; c < kCursorKindCount; ++c) {
            float x = odd[c % 5];
            events.push_back(CursorEvent{{value, c % 2 ? 600 : 1'000'000'000}, x, -7.5f, 1280.5f, 0.0f,
                                         static_cast<CursorKind>(c), kind});
            value = value * -3 + 1;
        }
    }
    events.push_back(CursorEvent{{INT64_MIN, INT32_MIN}, 1, 2, 3, 4, CursorKind::Help, CursorEventKind::Move});
    events.push_back(CursorEvent{{INT64_MAX, INT32_MAX}, 1, 2, 3, 4, CursorKind::Wait, CursorEventKind::Move});
    {
        auto writer = CursorWriter::write_version(path);
        ASSERT_TRUE(writer);
        for (const auto& e : events) ASSERT_TRUE(writer->write_event(e));
    }
    EXPECT_EQ(fs::file_size(path), 4 + 34 * events.size());
    auto out = read_all(path);
    ASSERT_FALSE(out.error) << *out.error;
    ASSERT_EQ(out.events.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& a = events[i];
        const auto& b = out.events[i];
        EXPECT_EQ(a.time, b.time) << i;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.x), std::bit_cast<std::uint32_t>(b.x)) << i;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.y), std::bit_cast<std::uint32_t>(b.y)) << i;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.width), std::bit_cast<std::uint32_t>(b.width)) << i;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.height), std::bit_cast<std::uint32_t>(b.height)) << i;
        EXPECT_EQ(a.cursor, b.cursor) << i;
        EXPECT_EQ(a.kind, b.kind) << i;
    }
}

TEST(CursorReader, ReadsManyRecordsAcrossReadBufferBoundaries)
{
    // 34-byte records do not divide the 8 KiB read buffer: records straddle it.
    TempDir dir;
    auto path = dir.file("take.cursor");
    constexpr int kCount = 2000;
    {
        auto writer = CursorWriter::write_version(path);
        ASSERT_TRUE(writer);
        for (int i = 0; i < kCount; ++i) {
            auto e = move_event();
            e.time.value = i;
            e.x = static_cast<float>(i);
            ASSERT_TRUE(writer->write_event(e));
        }
    }
    auto out = read_all(path);
    ASSERT_FALSE(out.error) << *out.error;
    ASSERT_EQ(out.events.size(), std::size_t(kCount));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(out.events[i].time.value, i);
        EXPECT_EQ(out.events[i].x, static_cast<float>(i));
    }
}

TEST(CursorReader, AHeaderAloneIsAnEmptyTrack)
{
    TempDir dir;
    auto path = dir.file("take.cursor");
    write_file(path, kHeader);
    auto out = read_all(path);
    EXPECT_FALSE(out.error);
    EXPECT_TRUE(out.events.empty());
}

TEST(CursorReader, RefusesAMissingShortOrForeignHeader)
{
    TempDir dir;
    struct Case {
        Bytes bytes;
        std::string error;
    } cases[] = {
        {{}, "Failed to read version: failed to fill whole buffer"},
        {{0x00, 0x00, 0x01}, "Failed to read version: failed to fill whole buffer"},
        {{0x00, 0x00, 0x00, 0x02}, "Unsupported version: 2"},
        {{0x00, 0x00, 0x00, 0x00}, "Unsupported version: 0"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x00}, "Unsupported version: 4294967295"},
        {{0x01, 0x00, 0x00, 0x00}, "Unsupported version: 16777216"},
    };
    for (const auto& c : cases) {
        auto path = dir.file("take.cursor");
        write_file(path, c.bytes);
        auto reader = CursorReader::open(path);
        ASSERT_FALSE(reader);
        EXPECT_EQ(reader.error().message(), c.error);
    }
}

TEST(CursorReader, ReportsAReadErrorOnTheHeaderWithItsPrefix)
{
    TempDir dir;
    int fd = ::open(dir.file("").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    auto reader = CursorReader::create(fd);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().message(), "Failed to read version: " + dravel_error::Error::from_errno(EISDIR).message());
}

TEST(CursorReader, OpeningAMissingFileGivesTheSystemError)
{
    TempDir dir;
    auto reader = CursorReader::open(dir.file("none.cursor"));
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().message(), dravel_error::Error::from_errno(ENOENT).message());
}

TEST(CursorReader, ARecordCutAnywhereEndsTheTrackAfterTheCompleteOnes)
{
    TempDir dir;
    auto path = dir.file("take.cursor");
    auto second = move_event();
    second.kind = CursorEventKind::ButtonDown;
    Bytes second_record = concat({kMoveRecord});
    second_record[4] = 0x01;
    const Bytes full = concat({kHeader, kMoveRecord, second_record});
    // Every cut inside the second record: inside its length, right after the
    // length, inside the body, one byte short.
    for (std::size_t cut = 4 + 34; cut < full.size(); ++cut) {
        write_file(path, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
        auto out = read_all(path);
        EXPECT_FALSE(out.error) << "cut at " << cut << ": " << out.error.value_or("");
        ASSERT_EQ(out.events.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(out.events[0], move_event());
    }
    write_file(path, full);
    auto out = read_all(path);
    ASSERT_EQ(out.events.size(), 2u);
    EXPECT_EQ(out.events[1], second);
}

TEST(CursorReader, AHugeLengthAtTheEndIsACutRecordNotAnAllocation)
{
    TempDir dir;
    auto path = dir.file("take.cursor");
    write_file(path, concat({kHeader, kMoveRecord, record(0xFFFFFFFFu, move_body())}));
    auto out = read_all(path);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(out.events.size(), 1u);
}

TEST(CursorReader, ALongerBodyIsReadAndItsExtraBytesSkipped)
{
    TempDir dir;
    auto path = dir.file("take.cursor");
    Bytes body = move_body();
    body.insert(body.end(), 10, 0xEE);
    auto second = move_event();
    second.time.value = 2'000'000'000;
    Bytes second_record = kMoveRecord;
    second_record[25] = 0x77; // value 0x77359400 = 2e9
    second_record[26] = 0x35;
    second_record[27] = 0x94;
    second_record[28] = 0x00;
    write_file(path, concat({kHeader, record(40, body), second_record}));
    auto out = read_all(path);
    ASSERT_FALSE(out.error) << *out.error;
    ASSERT_EQ(out.events.size(), 2u);
    EXPECT_EQ(out.events[0], move_event());
    EXPECT_EQ(out.events[1], second);
}

TEST(CursorReader, RefusesBadRecordsWithTheirTexts)
{
    TempDir dir;
    auto path = dir.file("take.cursor");
    auto with_byte = [](std::size_t offset, std::uint8_t v) {
        Bytes b = move_body();
        b[offset] = v;
        return b;
    };
    const std::string parse = "Failed to parse serialized event: ";
    struct Case {
        const char* name;
        Bytes record;
        std::string error;
    } cases[] = {
        {"empty body", record(0, {}), parse + "Not enough data, need 8 bits (or 1 bytes)"},
        {"no cursor byte", record(29, body_prefix(29)),
         parse + "Not enough data, need 8 bits (or 1 bytes)"},
        {"y missing", record(5, body_prefix(5)),
         parse + "Not enough data, need 32 bits (or 4 bytes)"},
        {"time value missing", record(20, body_prefix(20)),
         parse + "Not enough data, need 64 bits (or 8 bytes)"},
        {"kind id 0", record(30, with_byte(0, 0)), "Unknown cursor event kind"},
        {"kind id 4", record(30, with_byte(0, 4)),
         parse + "Parse error: Could not match enum variant id = 4 on enum `SerializedCursorEventKind`"},
        {"kind id 255", record(30, with_byte(0, 255)),
         parse + "Parse error: Could not match enum variant id = 255 on enum `SerializedCursorEventKind`"},
        // The kind is refused before the rest is read: a short body still
        // reports the kind.
        {"kind id 9 in a short body", record(1, {9}),
         parse + "Parse error: Could not match enum variant id = 9 on enum `SerializedCursorEventKind`"},
        {"cursor id 20", record(30, with_byte(29, 20)),
         parse + "Parse error: Could not match enum variant id = 20 on enum `SerializedCursor`"},
        {"cursor id 200", record(30, with_byte(29, 200)),
         parse + "Parse error: Could not match enum variant id = 200 on enum `SerializedCursor`"},
    };
    for (const auto& c : cases) {
        // A good record first: the error comes on the second call.
        write_file(path, concat({kHeader, kMoveRecord, c.record, kMoveRecord}));
        auto out = read_all(path);
        EXPECT_EQ(out.events.size(), 1u) << c.name;
        EXPECT_EQ(out.error.value_or("<none>"), c.error) << c.name;
    }
}

TEST(CursorReader, CursorIdZeroReadsAsTheFirstKindAndIdNineteenAsTheLast)
{
    TempDir dir;
    auto path = dir.file("take.cursor");
    Bytes zero = kMoveRecord;
    zero[33] = 0;
    Bytes nineteen = kMoveRecord;
    nineteen[33] = 19;
    write_file(path, concat({kHeader, zero, nineteen}));
    auto out = read_all(path);
    ASSERT_FALSE(out.error) << *out.error;
    ASSERT_EQ(out.events.size(), 2u);
    EXPECT_EQ(out.events[0].cursor, CursorKind::Arrow);
    EXPECT_EQ(out.events[1].cursor, CursorKind::ResizeNorthEastSouthWest);
}

TEST(CursorReader, ReadsATrackWhileItIsBeingWritten)
{
    TempDir dir;
    auto path = dir.file("take.cursor");
    auto writer = CursorWriter::write_version(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write_event(move_event()));
    // A half-written record at the end, as a writer caught between its two writes.
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.write("\x00\x00\x00\x1E\x03", 5);
    }
    auto out = read_all(path);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(out.events.size(), 1u);
}

} // namespace
