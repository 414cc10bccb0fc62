#include "dravel_export_timeline_adapter/convert.hpp"

#include <dravel_log/log.hpp>
#include <dravel_store/store.hpp>
#include <dravel_timeline_ops/resolve.hpp>

namespace dravel_export_timeline_adapter {

namespace {

namespace resolve = dravel_store::store::project::timeline::resolve;
using dravel_export_timeline::ExportClip;
using dravel_export_timeline::ExportTrack;

constexpr const char* kTarget = "dravel_export_timeline_adapter";
constexpr double kTicksPerSecond = 10'000.0;

template <class Kind>
void add_tracks(const dravel_store::Project& project, const std::vector<resolve::Track>& lanes,
                const std::map<std::string, std::filesystem::path>& media_paths, const char* duration_warning,
                std::vector<ExportTrack>& out)
{
    for (const auto& lane : lanes) {
        ExportTrack track;
        for (const auto& placed : lane) {
            const auto* kind = std::get_if<Kind>(&placed.segment->kind.value);
            if (!kind) continue;
            const auto* clip = dravel_store::find_clip(project, kind->scene_id, kind->take_id, kind->clip_id);
            if (!clip) {
                DRAVEL_WARN(kTarget, "Clip not found: {}", kind->clip_id);
                continue;
            }
            const auto* media = dravel_store::find_media(project, clip->media);
            if (!media) {
                DRAVEL_WARN(kTarget, "Media not found: {}", clip->media);
                continue;
            }
            std::filesystem::path path;
            if (auto it = media_paths.find(media->id); it != media_paths.end()) path = it->second;
            else if (media->location) path = *media->location;
            else {
                DRAVEL_WARN(kTarget, "Media is not ready, skipping segment: {}", media->id);
                continue;
            }
            if (!media->duration) {
                DRAVEL_WARN(kTarget, "{}{}", duration_warning, media->id);
                continue;
            }
            ExportClip c;
            c.path = std::move(path);
            c.media_duration = *media->duration;
            c.link_group = placed.segment->group;
            c.source_start = clip->start_offset + kind->clip_start;
            c.start = static_cast<double>(placed.start) / kTicksPerSecond;
            c.end = static_cast<double>(placed.end) / kTicksPerSecond;
            track.clips.push_back(std::move(c));
        }
        out.push_back(std::move(track));
    }
}

} // namespace

dravel_error::Result<dravel_export_timeline::ExportTimeline>
convert(const dravel_store::Project& project, std::map<std::string, std::filesystem::path> media_paths)
{
    const auto resolved = resolve::resolve(project);
    dravel_export_timeline::ExportTimeline timeline;
    for (const auto& [kind, lanes] : resolved.video_tracks)
        add_tracks<dravel_store::SceneTimelineSegmentKind::VideoClip>(
            project, lanes, media_paths, "Video media does not have a duration, skipping segment: ", timeline.video_tracks);
    for (const auto& [kind, lanes] : resolved.audio_tracks)
        add_tracks<dravel_store::SceneTimelineSegmentKind::AudioClip>(
            project, lanes, media_paths, "Audio media does not have a duration, skipping segment: ", timeline.audio_tracks);
    timeline.name = project.name;
    timeline.frame_rate = 60;
    timeline.width = static_cast<std::uint32_t>(std::max(project.render_target.width, 0));
    timeline.height = static_cast<std::uint32_t>(std::max(project.render_target.height, 0));
    return timeline;
}

} // namespace dravel_export_timeline_adapter
