#include "process/main/registration.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include <dravel_log/log.hpp>

#include "util/paths.hpp"

extern char** environ;

namespace dravel::process::main {

namespace fs = std::filesystem;
using dravel_error::Error;
using dravel_error::fail;
using dravel_error::Result;

namespace {

constexpr const char* kTarget = "dravel::process::main";

// Other users' launchers read these folders, nobody else writes them: each
// missing one is made 0755 at most whatever the umask, and a folder that is
// already there keeps its mode.
Result<void> make_shared_dirs(const fs::path& dir)
{
    fs::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return fail(Error::from_errno(errno, "Failed to create " + dravel_error::quoted_path(partial)));
    }
    struct stat st {};
    const int err = ::stat(dir.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (err) return fail(Error::from_errno(err, "Failed to create " + dravel_error::quoted_path(dir)));
    return {};
}

Result<void> write_file(const fs::path& path, const std::string& text)
{
    std::error_code ec;
    if (auto made = make_shared_dirs(path.parent_path()); !made) return made;
    // A launcher reading the file mid-write must never see half of it.
    const fs::path tmp = path.string() + fmt::format(".tmp-{}", ::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            fs::remove(tmp, ec);
            return fail("Failed to write " + dravel_error::quoted_path(tmp));
        }
    }
    ::chmod(tmp.c_str(), 0644);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        fs::remove(tmp, ec);
        return fail(Error::from_errno(err, "Failed to write " + dravel_error::quoted_path(path)));
    }
    return {};
}

// Desktop-entry string values escape backslash and line breaks.
std::string escape_desktop_string(std::string_view s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

bool tool_installed(const char* name, std::string& found)
{
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            found = candidate;
            return true;
        }
    }
    return false;
}

struct CacheTool {
    const char* name;
    const char* package;
    const char* what;
    // A missing tool is reported once per process, not at every registration.
    std::atomic<bool> warned{false};
};

CacheTool g_mime_tool{"update-mime-database", "shared-mime-info", "project files"};
CacheTool g_desktop_tool{"update-desktop-database", "desktop-file-utils", "the URL scheme and project files"};

// Runs a cache tool on a folder when it is installed. Without it the desktop
// does not see the new entries, which only a warning can tell the user.
Result<void> refresh_cache(CacheTool& cache, const fs::path& dir)
{
    const char* tool = cache.name;
    std::string exe;
    if (!tool_installed(tool, exe)) {
        if (!cache.warned.exchange(true)) {
            DRAVEL_WARN(kTarget,
                        "{} is not installed (package {}): the desktop may not open {} with this application until "
                        "it is",
                        tool, cache.package, cache.what);
        }
        return {};
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const std::string dir_text = dir.string();
    char* argv[] = {exe.data(), const_cast<char*>(dir_text.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return fail(Error::from_errno(rc, fmt::format("Failed to start {}", tool)));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(fmt::format("{} failed on {}", tool, dravel_error::quoted_path(dir)));
    return {};
}

} // namespace

std::string_view scheme_name(dravel_execution_scope::ExecutionScope scope)
{
    return scope == dravel_execution_scope::ExecutionScope::Dev ? "dravel-dev" : "dravel";
}

std::string desktop_exec_argument(std::string_view path)
{
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%'; // a literal percent sign is doubled
        quoted += c;
    }
    quoted += '"';
    return escape_desktop_string(quoted);
}

Result<void> register_file_and_protocol(const RegistrationTarget& t)
{
    const std::string scheme(scheme_name(t.scope));
    const std::string exec = desktop_exec_argument(t.exe.string());
    const fs::path apps = t.data_home / "applications";

    // The scheme: what the registry keeps under the scheme's class key.
    if (auto r = write_file(apps / (scheme + ".desktop"),
                            fmt::format("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Dravel\n"
                                        "Exec={} %u\n"
                                        "MimeType=x-scheme-handler/{};\n"
                                        "NoDisplay=true\n"
                                        "Terminal=false\n",
                                        exec, scheme));
        !r)
        return r;

    // The project file type, with its icon only when the file ships.
    std::string icon_line;
    if (t.exe.has_parent_path()) {
        const fs::path icon = t.exe.parent_path() / "resources" / "file-icon.ico";
        struct stat st {};
        if (::stat(icon.c_str(), &st) == 0) icon_line = "Icon=" + escape_desktop_string(icon.string()) + "\n";
    }
    if (auto r = write_file(t.data_home / "mime" / "packages" / (std::string(kProjectClass) + ".xml"),
                            fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                                        "  <mime-type type=\"{}\">\n"
                                        "    <comment>Dravel Project</comment>\n"
                                        "    <glob pattern=\"*.dvproj\"/>\n"
                                        "  </mime-type>\n"
                                        "</mime-info>\n",
                                        kProjectMimeType));
        !r)
        return r;
    if (auto r = write_file(apps / (std::string(kProjectClass) + ".desktop"),
                            fmt::format("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Dravel\n"
                                        "Comment=Dravel Project\n"
                                        "Exec={} %f\n"
                                        "{}"
                                        "MimeType={};\n"
                                        "NoDisplay=true\n"
                                        "Terminal=false\n",
                                        exec, icon_line, kProjectMimeType));
        !r)
        return r;

    if (auto r = refresh_cache(g_mime_tool, t.data_home / "mime"); !r) return r;
    return refresh_cache(g_desktop_tool, apps);
}

Result<void> register_file_and_protocol()
{
    auto exe = util::paths::current_exe();
    if (!exe) return tl::unexpected(exe.error());
    const fs::path home = util::paths::local_data_dir();
    if (home.empty()) return fail("Failed to obtain the data directory for the current user.");
    return register_file_and_protocol({dravel_execution_scope::current(), *exe, home});
}

} // namespace dravel::process::main
