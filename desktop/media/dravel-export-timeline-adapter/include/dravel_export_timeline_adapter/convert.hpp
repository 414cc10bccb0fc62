#pragma once

// A project of the store as the timeline the FCP7 writer takes: every lane of
// video clips becomes a video track, every lane of audio clips an audio track.
// Clip segments whose clip, media, file or duration cannot be found are left
// out with a warning.

#include <filesystem>
#include <map>
#include <string>

#include <dravel_error/error.hpp>
#include <dravel_export_timeline/export.hpp>
#include <dravel_store/generated/state.hpp>

namespace dravel_export_timeline_adapter {

// `media_paths`: where each media's file now lies (the export's copies), by
// media id; a media missing from it keeps its own location. No file access.
dravel_error::Result<dravel_export_timeline::ExportTimeline>
convert(const dravel_store::Project& project, std::map<std::string, std::filesystem::path> media_paths);

} // namespace dravel_export_timeline_adapter
