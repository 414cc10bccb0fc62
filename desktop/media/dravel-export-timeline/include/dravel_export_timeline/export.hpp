#pragma once

// Writing an edited timeline as an FCP7 XML interchange document: root
// `xmeml` version "5", one sequence with video and audio tracks of clip
// items, each with a complete `file` element pointing at its media by a
// file:// URL, and links between the clip items of one link group.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <dravel_error/error.hpp>

namespace dravel_export_timeline {

struct ExportClip {
    std::filesystem::path path;  // absolute
    double media_duration = 0.0;  // seconds, the whole media file
    std::optional<std::string> link_group;
    double source_start = 0.0;  // seconds into the media file
    double start = 0.0;         // seconds on the sequence
    double end = 0.0;
};

struct ExportTrack {
    std::vector<ExportClip> clips;
};

struct ExportTimeline {
    std::string name;
    std::vector<ExportTrack> video_tracks;
    std::vector<ExportTrack> audio_tracks;
    std::uint32_t frame_rate = 60;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

enum class ExportFormat : std::uint8_t { Fcp7 };

struct ExportOptions {
    std::filesystem::path exported_project_path;
    ExportFormat format = ExportFormat::Fcp7;
};

// The document is built whole before the file is created: a timeline that
// cannot be exported leaves no file behind, and a failed write removes it.
dravel_error::Result<void> export_to_file(ExportTimeline timeline, ExportOptions options);

namespace fcp7 {

// Draws the numbers of id suffixes, uniform over 0..99999.
using RandomSource = std::function<std::uint32_t()>;
// A generator seeded with `seed` (mt19937_64), for reproducible documents.
RandomSource seeded_random(std::uint64_t seed);

class Fcp7Context {
public:
    Fcp7Context(std::uint32_t frame_rate, RandomSource random);
    // `base` when unused, else `base` + "_" + a random number; fails after 1,000 draws.
    dravel_error::Result<std::string> unique_id(const std::string& base);
    std::uint32_t frame_rate() const { return frame_rate_; }

private:
    std::set<std::string> used_ids_;
    std::uint32_t frame_rate_;
    RandomSource random_;
};

dravel_error::Result<void> export_to_file(ExportTimeline timeline, ExportOptions options, RandomSource random = {});
// The whole document text.
dravel_error::Result<std::string> document_text(const ExportTimeline& timeline, RandomSource random = {});

// Seconds x frame rate to frames: nearest (halves away from zero), clamped to u32, NaN 0.
std::uint32_t frames(double x);
// "file://" URL of an absolute path, components percent-encoded.
dravel_error::Result<std::string> file_url(const std::filesystem::path& path);
// XML text escaping of & < > " '.
std::string escape(std::string_view text);

} // namespace fcp7

} // namespace dravel_export_timeline
