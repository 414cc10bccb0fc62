#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <dravel_test_log/capture.hpp>

namespace dravel_media_testing {

// A fresh folder for this test process, removed at exit.
const std::filesystem::path& temp_dir();

// Runs `ffmpeg -y -hide_banner -loglevel error <args>`; false when it fails.
bool ffmpeg(const std::string& args);

// Makes (once per process) a file from lavfi sources, e.g.
//   fixture("v.mp4", "-f lavfi -i testsrc2=size=320x240:rate=30:duration=2 -pix_fmt yuv420p -c:v libx264")
std::filesystem::path fixture(const std::string& name, const std::string& ffmpeg_args);

// One map of ffprobe's key=value entries per stream, frames counted.
std::vector<std::map<std::string, std::string>> probe_streams(const std::filesystem::path& file);
// The container's duration in seconds as ffprobe reads it; negative when unreadable.
double probe_duration(const std::filesystem::path& file);
// Runs a shell command and returns its standard output.
std::string run(const std::string& command);

// The test process's one log capture.
using LogCapture = dravel_test::LogCapture;

} // namespace dravel_media_testing
