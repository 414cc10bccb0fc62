#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "dravel_async_archive/archive.hpp"
#include "dravel_async_archive/zip_writer.hpp"

namespace fs = std::filesystem;
using namespace dravel_async_archive;

namespace {

struct CommandResult {
    int status;
    std::string output;
};

CommandResult run(const std::string& command)
{
    CommandResult r{-1, {}};
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    r.status = ::pclose(p);
    return r;
}

std::string sh_quote(const fs::path& p) { return "'" + p.string() + "'"; }

void write_file(const fs::path& p, const std::string& content)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// One line per entry as Python's zipfile reads the central directory:
// name|flag bits|method|crc|size|compressed size
std::vector<std::string> python_list(const fs::path& zip)
{
    const fs::path script = zip.parent_path() / "list.py";
    std::ofstream(script) << "import sys, zipfile\n"
                             "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                             "    for i in z.infolist():\n"
                             "        print('%s|%d|%d|%d|%d|%d' % (i.filename, i.flag_bits, i.compress_type,"
                             " i.CRC, i.file_size, i.compress_size))\n";
    auto r = run("python3 " + sh_quote(script) + " " + sh_quote(zip));
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < r.output.size()) {
        size_t nl = r.output.find('\n', start);
        if (nl == std::string::npos) nl = r.output.size();
        lines.push_back(r.output.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("dravel-archive-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    ZipWriter writer(const std::string& name = "out.zip")
    {
        auto w = ZipWriter::create(dir_ / name);
        EXPECT_TRUE(w) << w.error().display();
        return std::move(*w);
    }

    fs::path dir_;
};

TEST_F(ArchiveTest, FolderTreeIsReadableByCommonTools)
{
    const fs::path logs = dir_ / "in";
    write_file(logs / "a.log", "first line\nsecond line\n");
    write_file(logs / "sub" / "b.log", std::string(100000, 'b') + "end");
    fs::create_directories(logs / "empty");

    auto w = writer();
    ASSERT_TRUE(zip_directory(w, logs, "logs"));
    ASSERT_TRUE(w.close());
    const fs::path zip = dir_ / "out.zip";

    auto unzip_test = run("unzip -t " + sh_quote(zip));
    EXPECT_EQ(unzip_test.status, 0) << unzip_test.output;
    EXPECT_NE(unzip_test.output.find("No errors detected"), std::string::npos) << unzip_test.output;

    auto py_test = run("python3 -m zipfile -t " + sh_quote(zip));
    EXPECT_EQ(py_test.status, 0) << py_test.output;

    auto listing = run("zipinfo -1 " + sh_quote(zip));
    EXPECT_EQ(listing.status, 0);
    // Listing order follows the folder listing, so compare as a set.
    std::vector<std::string> names;
    for (size_t s = 0, nl; s < listing.output.size(); s = nl + 1) {
        nl = listing.output.find('\n', s);
        names.push_back(listing.output.substr(s, nl - s));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"logs/a.log", "logs/sub/b.log"}));

    auto unzip_list = run("unzip -l " + sh_quote(zip));
    EXPECT_EQ(unzip_list.output.find("empty"), std::string::npos) << unzip_list.output;
    EXPECT_NE(unzip_list.output.find("2 files"), std::string::npos) << unzip_list.output;

    auto verbose = run("zipinfo -v " + sh_quote(zip));
    EXPECT_NE(verbose.output.find("extended local header:                          yes"), std::string::npos)
        << verbose.output;
    EXPECT_NE(verbose.output.find("deflated"), std::string::npos);

    auto content = run("unzip -p " + sh_quote(zip) + " logs/a.log");
    EXPECT_EQ(content.output, "first line\nsecond line\n");

    for (const auto& line : python_list(zip)) {
        // Flag bits 3 (data descriptor) and 11 (UTF-8 names), method 8; this
        // zipinfo has no line for bit 11.
        EXPECT_NE(line.find("|2056|8|"), std::string::npos) << line;
    }
}

TEST_F(ArchiveTest, EmptyFolderAndEmptyFile)
{
    fs::create_directories(dir_ / "nothing");
    write_file(dir_ / "only" / "empty.log", "");

    auto w = writer();
    ASSERT_TRUE(zip_directory(w, dir_ / "nothing", "logs"));
    EXPECT_EQ(w.entry_count(), 0u);
    ASSERT_TRUE(zip_directory(w, dir_ / "only", ""));
    ASSERT_TRUE(w.close());

    EXPECT_EQ(python_list(dir_ / "out.zip"), (std::vector<std::string>{"empty.log|2056|8|0|0|2"}));
    auto t = run("unzip -t " + sh_quote(dir_ / "out.zip"));
    EXPECT_EQ(t.status, 0) << t.output;
}

TEST_F(ArchiveTest, ArchiveWithoutEntriesIsValid)
{
    auto w = writer();
    ASSERT_TRUE(w.close());
    auto t = run("python3 -m zipfile -l " + sh_quote(dir_ / "out.zip"));
    EXPECT_EQ(t.status, 0) << t.output;
}

TEST_F(ArchiveTest, FolderArgumentMustBeADirectory)
{
    write_file(dir_ / "plain.txt", "x");
    for (const fs::path& p : {dir_ / "plain.txt", dir_ / "missing"}) {
        auto w = writer();
        auto r = zip_directory(w, p, "logs");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "Path is not a directory: " + p.string());
        EXPECT_EQ(w.entry_count(), 0u);
        auto c = collect_files(p, "");
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error().display(), "Path is not a directory: " + p.string());
    }
}

TEST_F(ArchiveTest, LinksAreNeverFollowed)
{
    write_file(dir_ / "outside" / "secret.txt", "not for upload");
    const fs::path logs = dir_ / "logs";
    write_file(logs / "real.log", "kept");
    fs::create_directories(logs / "sub");
    fs::create_symlink(dir_ / "outside" / "secret.txt", logs / "secret.log");
    fs::create_directory_symlink(dir_ / "outside", logs / "outside-dir");
    fs::create_directory_symlink(logs, logs / "sub" / "loop");
    fs::create_symlink(dir_ / "gone", logs / "broken");

    auto files = collect_files(logs, "logs");
    ASSERT_TRUE(files) << files.error().display();
    EXPECT_EQ(*files, (std::vector<ArchiveFile>{{logs / "real.log", "logs/real.log"}}));

    auto w = writer();
    ASSERT_TRUE(zip_directory(w, logs, "logs"));
    EXPECT_EQ(w.entry_count(), 1u);
}

TEST_F(ArchiveTest, AddFileNamesTheEntry)
{
    write_file(dir_ / "crash" / "report.dmp", "dump");
    struct Case {
        fs::path path;
        std::string prefix;
        std::string name;  // empty: fails with "Path has no file name"
    };
    const Case cases[] = {
        {dir_ / "crash" / "report.dmp", "crash_reports", "crash_reports/report.dmp"},
        {dir_ / "crash" / "report.dmp", "crash_reports/", "crash_reports/report.dmp"},
        {dir_ / "crash" / "report.dmp", "", "report.dmp"},
        {dir_ / "crash" / "..", "x", ""},
        {"/", "x", ""},
    };
    for (const auto& c : cases) {
        auto w = writer();
        auto r = add_file(w, c.path, c.prefix);
        if (c.name.empty()) {
            ASSERT_FALSE(r) << c.path;
            EXPECT_EQ(r.error().display(), "Path has no file name");
            EXPECT_EQ(w.entry_count(), 0u);
            continue;
        }
        ASSERT_TRUE(r) << r.error().display();
        ASSERT_TRUE(w.close());
        auto list = python_list(dir_ / "out.zip");
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].substr(0, list[0].find('|')), c.name);
    }
}

TEST_F(ArchiveTest, UnreadableFileStartsNoEntry)
{
    fs::create_directories(dir_ / "folder");
    for (const fs::path& p : {dir_ / "missing.log", dir_ / "folder"}) {
        auto w = writer();
        auto r = add_file(w, p, "x");
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(w.entry_count(), 0u);
        // The writer is still between entries and can finish a valid archive.
        write_file(dir_ / "ok.log", "fine");
        ASSERT_TRUE(add_file(w, dir_ / "ok.log", "x"));
        ASSERT_TRUE(w.close());
        auto t = run("unzip -t " + sh_quote(dir_ / "out.zip"));
        EXPECT_EQ(t.status, 0) << t.output;
    }
}

TEST_F(ArchiveTest, NamesWithoutUtf8FormGetReplacementCharacters)
{
    const fs::path logs = dir_ / "logs";
    write_file(logs / std::string("bad\xff" "name.log"), "x");
    auto files = collect_files(logs, "p");
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0].name, "p/bad\xef\xbf\xbdname.log");
}

TEST(LossyUtf8, ReplacesEachIllFormedSequence)
{
    const std::string R = "\xef\xbf\xbd";
    const std::pair<std::string, std::string> cases[] = {
        {"plain.log", "plain.log"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"a\xff" "b", "a" + R + "b"},
        {"\xc3", R},                                // truncated at the end
        {"\xe2\x82x", R + "x"},                     // broken three-byte sequence: one replacement
        {"\xc0\xaf", R + R},                        // overlong lead bytes
        {"\xed\xa0\x80", R + R + R},                // surrogate
        {"\xf4\x90\x80\x80", R + R + R + R},        // beyond U+10FFFF
        {"\x80\x80", R + R},                        // stray continuation bytes
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(lossy_utf8(in), out) << in;
}

TEST_F(ArchiveTest, ManyEntriesUseZip64Counts)
{
    auto w = writer();
    const int count = 65536 + 10;
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(w.start_entry("f" + std::to_string(i)));
        ASSERT_TRUE(w.write("x", 1));
        ASSERT_TRUE(w.finish_entry());
    }
    ASSERT_TRUE(w.close());
    EXPECT_EQ(python_list(dir_ / "out.zip").size(), static_cast<size_t>(count));
    auto t = run("unzip -tqq " + sh_quote(dir_ / "out.zip"));
    EXPECT_EQ(t.status, 0) << t.output;
}

// Deflating 5 GiB takes tens of seconds, so this runs as its own CTest entry
// (beside the quick ones) and is skipped in the main one.
TEST_F(ArchiveTest, LargeSparseFileOverFourGiB)
{
    if (!std::getenv("DRAVEL_ARCHIVE_LARGE_TESTS")) GTEST_SKIP() << "set DRAVEL_ARCHIVE_LARGE_TESTS=1 to run";
    const std::uint64_t size = 5ull << 30;
    const fs::path big = dir_ / "big" / "sparse.bin";
    fs::create_directories(big.parent_path());
    {
        std::ofstream(big).put('\0');
    }
    fs::resize_file(big, size);
    // A marker near the end so the CRC covers real data past 4 GiB.
    {
        std::fstream f(big, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(size - 5));
        f.write("tail!", 5);
    }

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    auto w = writer();
    ASSERT_TRUE(add_file(w, big, "big"));
    ASSERT_TRUE(w.close());
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Peak resident size grows by far less than the file (kilobytes).
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);

    // Expected CRC of zeros followed by the marker, without a 5 GiB buffer.
    std::vector<unsigned char> zeros(1 << 20, 0);
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t left = size - 5;
    while (left > 0) {
        auto n = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
        crc = crc32(crc, zeros.data(), n);
        left -= n;
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>("tail!"), 5);

    auto list = python_list(dir_ / "out.zip");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].substr(0, list[0].rfind('|')),
              "big/sparse.bin|2056|8|" + std::to_string(crc) + "|" + std::to_string(size));

    // Python inflates and checks the CRC faster than unzip does.
    auto t = run("python3 -m zipfile -t " + sh_quote(dir_ / "out.zip"));
    EXPECT_EQ(t.status, 0) << t.output;
}

} // namespace
