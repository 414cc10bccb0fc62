#include <dravel_timeline_ops/edit_segments.hpp>

#include <random>

#include <fmt/format.h>

#include <dravel_store/store.hpp>

namespace dravel_timeline_ops {

namespace {

using dravel_interval_utils::to_ticks;

thread_local std::function<std::string()> uuid_source;

std::optional<Tick> source_duration_of(const dravel_store::Project& project, const std::string& scene_id,
                                       const std::string& take_id, const std::string& clip_id)
{
    const dravel_store::Clip* clip = dravel_store::find_clip(project, scene_id, take_id, clip_id);
    if (!clip) return std::nullopt;
    if (clip->duration) return to_ticks(*clip->duration);
    const dravel_store::Media* media = dravel_store::find_media(project, clip->media);
    if (media && media->duration) return to_ticks(*media->duration);
    return std::nullopt;
}

} // namespace

EditSegmentMap build_edit_segments(const dravel_store::Project& project,
                                   const dravel_store::store::project::timeline::resolve::ResolvedTimeline& resolved,
                                   const dravel_store::Scene& scene)
{
    EditSegmentMap out;
    for (const auto& [id, segment] : scene.timeline.segments) {
        EditSegment edit;
        if (const auto* video = std::get_if<dravel_store::SceneTimelineSegmentKind_VideoClip>(&segment.kind.value)) {
            edit.clip_start = to_ticks(video->clip_start);
            edit.source_duration = source_duration_of(project, video->scene_id, video->take_id, video->clip_id);
        } else if (const auto* audio =
                       std::get_if<dravel_store::SceneTimelineSegmentKind_AudioClip>(&segment.kind.value)) {
            edit.clip_start = to_ticks(audio->clip_start);
            edit.source_duration = source_duration_of(project, audio->scene_id, audio->take_id, audio->clip_id);
        }
        edit.id = id;
        edit.segment = &segment;
        edit.start = to_ticks(segment.start);
        edit.duration = to_ticks(segment.duration);
        if (auto it = resolved.segment_tracks.find(id); it != resolved.segment_tracks.end()) edit.track = it->second;
        out.emplace(id, std::move(edit));
    }
    return out;
}

std::string new_uuid()
{
    if (uuid_source) return uuid_source();
    thread_local std::mt19937_64 engine{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    std::uint64_t hi = engine();
    std::uint64_t lo = engine();
    hi = (hi & 0xffffffffffff0fffULL) | 0x0000000000004000ULL; // version 4
    lo = (lo & 0x3fffffffffffffffULL) | 0x8000000000000000ULL; // RFC 4122 variant
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xffff, hi & 0xffff, lo >> 48,
                       lo & 0xffffffffffffULL);
}

void set_uuid_source_for_thread(std::function<std::string()> source) { uuid_source = std::move(source); }

EditSegment with_new_id(const EditSegment& segment)
{
    EditSegment copy = segment;
    copy.id = new_uuid();
    return copy;
}

EditSegmentMap apply_changes(const EditSegmentMap& segments, const std::vector<SegmentChange>& changes)
{
    EditSegmentMap out = segments;
    for (const SegmentChange& change : changes) {
        if (change.kind == ChangeKind::Remove) out.erase(change.segment.id);
        else out.insert_or_assign(change.segment.id, change.segment);
    }
    return out;
}

} // namespace dravel_timeline_ops
