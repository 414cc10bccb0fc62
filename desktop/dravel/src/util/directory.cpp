#include "util/directory.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <random>
#include <vector>

#include <dravel_error/utf8.hpp>

extern char** environ;

namespace dravel::util {

namespace fs = std::filesystem;
using dravel_error::Error;
using dravel_error::fail;
using dravel_error::Result;

namespace directory {

namespace {

bool forbidden(unsigned char c)
{
    switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*': return true;
    default: return c < 0x20;
    }
}

bool taken(const fs::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

std::string local_time_stamp()
{
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tm);
    return buf;
}

int random_suffix()
{
    thread_local std::mt19937 gen{std::random_device{}()};
    return std::uniform_int_distribution<int>(1, 9999)(gen);
}

} // namespace

std::string sanitize_file_name(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    // Forbidden characters are all ASCII, so bytes of multi-byte characters pass.
    for (char c : name) {
        if (!forbidden(static_cast<unsigned char>(c))) out += c;
    }
    return out;
}

std::string sanitize_dir_name(std::string_view name)
{
    std::string out = sanitize_file_name(name);
    for (char& c : out) {
        if (c == ' ') c = '_';
    }
    return out;
}

Result<fs::path> unique_dir_path(const fs::path& base, std::string_view name, const UniqueDirSources& sources)
{
    const std::string clean = sanitize_dir_name(name);
    fs::path candidate = base / clean;
    if (!taken(candidate)) return candidate;
    candidate = base / (clean + "_" + sanitize_dir_name(sources.time_stamp()));
    if (!taken(candidate)) return candidate;
    for (int i = 0; i < 100; ++i) {
        candidate = base / (clean + "_" + std::to_string(sources.suffix()));
        if (!taken(candidate)) return candidate;
    }
    return fail("failed to find unique dir");
}

Result<fs::path> unique_dir_path(const fs::path& base, std::string_view name)
{
    return unique_dir_path(base, name, {local_time_stamp, random_suffix});
}

} // namespace directory

namespace {

// Runs a program and waits for it: the system error when it cannot start, its
// exit status otherwise.
Result<int> run_and_wait(std::vector<std::string> argv)
{
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = 0;
    if (int rc = posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ); rc != 0)
        return fail(Error::from_errno(rc));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(Error::from_errno(errno));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

Result<void> reveal_in_explorer(const fs::path& path)
{
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (ec) return fail(Error::from_error_code(ec));
    if (!dravel_error::valid_utf8(canonical.native())) return fail("Failed to convert path to string");

    std::string uri = "file://";
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : canonical.native()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    auto status = run_and_wait({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                                "--object-path", "/org/freedesktop/FileManager1", "--method",
                                "org.freedesktop.FileManager1.ShowItems", "['" + uri + "']", ""});
    if (!status) return tl::unexpected(status.error());
    if (*status != 0) return fail("Failed to open file in folder");
    return {};
}

Result<void> open_in_explorer(const fs::path& path)
{
    auto status = run_and_wait({"xdg-open", path.string()});
    if (!status) return tl::unexpected(status.error());
    if (*status != 0) return fail("Failed to open folder");
    return {};
}

} // namespace dravel::util
