#include "dravel_media_testing/fixtures.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace dravel_media_testing {

namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        path = std::filesystem::temp_directory_path() / ("dravel-media-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir()
    {
        if (std::getenv("DRAVEL_MEDIA_KEEP")) return;  // for looking at the files after a failure
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

std::string shell_quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

} // namespace

const std::filesystem::path& temp_dir()
{
    static TempDir dir;
    return dir.path;
}

std::string run(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

bool ffmpeg(const std::string& args)
{
    const std::string cmd = "ffmpeg -nostdin -y -hide_banner -loglevel error " + args;
    return std::system(cmd.c_str()) == 0;
}

std::filesystem::path fixture(const std::string& name, const std::string& ffmpeg_args)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto path = temp_dir() / name;
    if (!std::filesystem::exists(path)) {
        if (!ffmpeg(ffmpeg_args + " " + shell_quote(path.string()))) return {};
    }
    return path;
}

std::vector<std::map<std::string, std::string>> probe_streams(const std::filesystem::path& file)
{
    const std::string text = run("ffprobe -v error -count_frames -show_streams -of default=nw=0:nk=0 " +
                                 shell_quote(file.string()) + " 2>/dev/null");
    std::vector<std::map<std::string, std::string>> streams;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "[STREAM]") streams.emplace_back();
        else if (!streams.empty()) {
            auto eq = line.find('=');
            if (eq != std::string::npos) streams.back()[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return streams;
}

double probe_duration(const std::filesystem::path& file)
{
    const std::string text = run("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " +
                                 shell_quote(file.string()) + " 2>/dev/null");
    try {
        return std::stod(text);
    } catch (...) {
        return -1.0;
    }
}

} // namespace dravel_media_testing
