#pragma once

// Hands a file, a folder or a URL to the desktop: reveal a file in the file
// manager, open a folder, open a web address. What pages send is checked
// first: only http(s) addresses open, a folder must exist and be a folder,
// paths go after "--" and nothing is ever run.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <dravel_error/error.hpp>

namespace dravel::process::main::runtime::actors::launcher {

// Starts a program with these arguments and waits for it; the exit status,
// or an error when it could not be started. Tests put their own in.
using Runner = std::function<dravel_error::Result<int>(const std::vector<std::string>& argv)>;
Runner default_runner();

class Launcher {
public:
    explicit Launcher(Runner runner = default_runner()) : runner_(std::move(runner)) {}

    // Shows the file selected in the file manager (its FileManager1 service),
    // or opens the folder that holds it when there is no such service.
    dravel_error::Result<void> open_file_in_folder(const std::filesystem::path& file) const;
    dravel_error::Result<void> open_folder(const std::filesystem::path& folder) const;
    dravel_error::Result<void> open_url(const std::string& url) const;

private:
    Runner runner_;
};

// A path as a file:// URI, percent-encoded.
std::string file_uri(const std::filesystem::path& path);

} // namespace dravel::process::main::runtime::actors::launcher
