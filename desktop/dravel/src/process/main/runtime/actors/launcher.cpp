#include "process/main/runtime/actors/launcher.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dravel::process::main::runtime::actors::launcher {

namespace {

using dravel_error::Result;
namespace fs = std::filesystem;

Result<fs::path> existing(const fs::path& path)
{
    std::error_code ec;
    auto canonical = fs::canonical(path, ec);
    if (ec) return dravel_error::fail(dravel_error::Error::from_error_code(ec, path.string()));
    return canonical;
}

Result<void> run_checked(const Runner& runner, const std::vector<std::string>& argv, const char* failure)
{
    auto status = runner(argv);
    if (!status) return dravel_error::fail(std::move(status.error()));
    if (*status != 0) return dravel_error::fail(failure);
    return {};
}

} // namespace

Runner default_runner()
{
    return [](const std::vector<std::string>& argv) -> Result<int> {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        const int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
        if (rc != 0) return dravel_error::fail(dravel_error::Error::from_errno(rc, argv[0]));
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return dravel_error::fail(dravel_error::Error::from_errno(errno, "waitpid"));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
}

std::string file_uri(const fs::path& path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

Result<void> Launcher::open_file_in_folder(const fs::path& file) const
{
    auto path = existing(file);
    if (!path) {
        return dravel_error::fail(
            std::move(path.error()).context("failed to open file in folder from launcher actor"));
    }
    auto shown = run_checked(runner_,
                             {"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                              "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                              "['" + file_uri(*path) + "']", ""},
                             "Failed to open file in folder");
    if (shown) return {};
    // No file manager service: open the folder that holds the file.
    auto opened = run_checked(runner_, {"gio", "open", "--", file_uri(path->parent_path())},
                              "Failed to open file in folder");
    if (!opened) return dravel_error::fail(std::move(opened.error()).context("failed to open file in folder from launcher actor"));
    return {};
}

Result<void> Launcher::open_folder(const fs::path& folder) const
{
    auto path = existing(folder);
    Result<void> r = path ? Result<void>{} : Result<void>(dravel_error::fail(std::move(path.error())));
    if (r && !fs::is_directory(*path)) r = dravel_error::fail("Not a folder: " + path->string());
    if (r) r = run_checked(runner_, {"gio", "open", "--", file_uri(*path)}, "Failed to open folder");
    if (!r) return dravel_error::fail(std::move(r.error()).context("failed to open folder from launcher actor"));
    return {};
}

Result<void> Launcher::open_url(const std::string& url) const
{
    auto lower = url.substr(0, 8);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) {
        return dravel_error::fail("Only http and https addresses are opened");
    }
    return run_checked(runner_, {"gio", "open", "--", url}, "Failed to open URL");
}

} // namespace dravel::process::main::runtime::actors::launcher
