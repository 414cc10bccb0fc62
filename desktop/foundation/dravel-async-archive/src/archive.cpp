#include "dravel_async_archive/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace dravel_async_archive {

namespace fs = std::filesystem;
using dravel_error::Error;
using dravel_error::Result;

namespace {

constexpr std::size_t kCopyBufferSize = 8192;

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

Error not_a_directory(const fs::path& folder)
{
    return Error("Path is not a directory: " + folder.string());
}

struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

Result<void> write_entry_from(ZipWriter& writer, const fs::path& file, std::string_view name, bool follow_links)
{
    int flags = O_RDONLY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
    Fd in{::open(file.c_str(), flags)};
    if (in.fd < 0) {
        return dravel_error::fail(Error::from_errno(errno, "Failed to open " + dravel_error::quoted_path(file)));
    }
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) {
        return dravel_error::fail(Error::from_errno(errno, "Failed to read " + dravel_error::quoted_path(file)));
    }
    if (S_ISDIR(st.st_mode)) {
        return dravel_error::fail(Error::from_errno(EISDIR, "Failed to read " + dravel_error::quoted_path(file)));
    }
    if (auto r = writer.start_entry(name); !r) return r;
    auto buffer = std::make_unique<char[]>(kCopyBufferSize);
    while (true) {
        ssize_t n = ::read(in.fd, buffer.get(), kCopyBufferSize);
        if (n < 0) {
            if (errno == EINTR) continue;
            return dravel_error::fail(Error::from_errno(errno, "Failed to read " + dravel_error::quoted_path(file)));
        }
        if (n == 0) break;
        if (auto r = writer.write(buffer.get(), static_cast<std::size_t>(n)); !r) return r;
    }
    return writer.finish_entry();
}

Result<void> walk(const fs::path& folder, const std::string& prefix, std::vector<ArchiveFile>& out)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return dravel_error::fail(Error::from_error_code(ec, "Failed to list " + dravel_error::quoted_path(folder)));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        std::string name = join_entry_name(prefix, lossy_utf8(path.filename().native()));
        // symlink_status: a link is neither a file nor a folder here, so it is skipped.
        fs::file_status st = fs::symlink_status(path, ec);
        if (ec) return dravel_error::fail(Error::from_error_code(ec, "Failed to read " + dravel_error::quoted_path(path)));
        if (fs::is_regular_file(st)) {
            out.push_back(ArchiveFile{path, std::move(name)});
        } else if (fs::is_directory(st)) {
            if (auto r = walk(path, name, out); !r) return r;
        }
    }
    if (ec) return dravel_error::fail(Error::from_error_code(ec, "Failed to list " + dravel_error::quoted_path(folder)));
    return {};
}

} // namespace

std::string lossy_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        int len = 0;
        char32_t c = 0;
        unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
        if (b >= 0xc2 && b <= 0xdf) {
            len = 2;
            c = b & 0x1f;
        } else if (b >= 0xe0 && b <= 0xef) {
            len = 3;
            c = b & 0x0f;
            if (b == 0xe0) lo = 0xa0;
            if (b == 0xed) hi = 0x9f;
        } else if (b >= 0xf0 && b <= 0xf4) {
            len = 4;
            c = b & 0x07;
            if (b == 0xf0) lo = 0x90;
            if (b == 0xf4) hi = 0x8f;
        } else {
            append_utf8(out, 0xfffd);
            ++i;
            continue;
        }
        // Replace the longest valid-looking start of a sequence by one U+FFFD
        // and go on at the byte that broke it.
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 1; k < len; ++k, ++j) {
            unsigned char lo_k = k == 1 ? lo : 0x80, hi_k = k == 1 ? hi : 0xbf;
            if (j >= n || s[j] < lo_k || s[j] > hi_k) {
                ok = false;
                break;
            }
            c = (c << 6) | (s[j] & 0x3f);
        }
        append_utf8(out, ok ? c : 0xfffd);
        i = j;
    }
    return out;
}

std::string join_entry_name(std::string_view prefix, std::string_view rest)
{
    std::string out(prefix);
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(rest);
    return out;
}

Result<std::vector<ArchiveFile>> collect_files(const fs::path& folder, std::string_view prefix)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return dravel_error::fail(not_a_directory(folder));
    std::vector<ArchiveFile> out;
    if (auto r = walk(folder, std::string(prefix), out); !r) return tl::unexpected(r.error());
    return out;
}

Result<void> zip_directory(ZipWriter& writer, const fs::path& folder, std::string_view prefix)
{
    auto files = collect_files(folder, prefix);
    if (!files) return tl::unexpected(files.error());
    for (const auto& f : *files) {
        if (auto r = write_entry_from(writer, f.path, f.name, false); !r) return r;
    }
    return {};
}

Result<void> add_file(ZipWriter& writer, const fs::path& file, std::string_view prefix)
{
    // The last real component: "dir/" and "dir/." name "dir", while a root
    // or a path ending in ".." has no name of its own.
    fs::path name;
    for (const auto& part : file.relative_path()) {
        if (part.empty() || part == ".") continue;
        name = part;
    }
    if (name.empty() || name == "..") return dravel_error::fail("Path has no file name");
    return write_entry_stream(writer, file, join_entry_name(prefix, lossy_utf8(name.native())));
}

Result<void> write_entry_stream(ZipWriter& writer, const fs::path& file, std::string_view name)
{
    return write_entry_from(writer, file, name, true);
}

} // namespace dravel_async_archive
