#include <dravel_render/heuristics.hpp>

#include <algorithm>
#include <cmath>

#include <dravel_json/errors.hpp>
#include <dravel_log/log.hpp>

namespace dravel_render::heuristics::screen_zoom {

namespace {

namespace ds = dravel_store;
namespace resolve = dravel_store::store::project::timeline::resolve;

constexpr std::string_view kTarget = "dravel::process::main::runtime::heuristics::screen_zoom";
constexpr double kLeadIn = 1.0;
constexpr double kMinLength = 3.0;
constexpr double kMergeGap = 1.0;
constexpr double kBridge = 0.1;
constexpr double kZoom = 1.5;

template <class ClipKind>
const ds::Clip* find_clip(const ds::Project& project, const ClipKind& k)
{
    auto scene = project.scenes.find(k.scene_id);
    if (scene == project.scenes.end()) return nullptr;
    auto take = scene->second.takes.find(k.take_id);
    if (take == scene->second.takes.end()) return nullptr;
    auto clip = take->second.clips.find(k.clip_id);
    return clip == take->second.clips.end() ? nullptr : &clip->second;
}

// min and max where a NaN never replaces a number.
double nan_min(double a, double b) { return std::isnan(b) ? a : std::isnan(a) ? b : std::min(a, b); }
double nan_max(double a, double b) { return std::isnan(b) ? a : std::isnan(a) ? b : std::max(a, b); }

} // namespace

std::string ScreenZoomCandidate::debug_text() const
{
    std::string out = "ScreenZoomCandidate { absolute_start_time: ";
    dravel_json::append_debug_float(out, absolute_start_time);
    out += ", absolute_end_time: ";
    dravel_json::append_debug_float(out, absolute_end_time);
    out += " }";
    return out;
}

std::map<std::string, std::string> cursor_segments(const ds::Project& project)
{
    std::map<std::string, std::string> out;
    for (const auto& [scene_id, scene] : project.scenes) {
        for (const auto& [id, segment] : scene.timeline.segments) {
            const ds::Clip* clip = nullptr;
            if (auto* v = std::get_if<ds::SceneTimelineSegmentKind_VideoClip>(&segment.kind.value))
                clip = find_clip(project, *v);
            else if (auto* a = std::get_if<ds::SceneTimelineSegmentKind_AudioClip>(&segment.kind.value))
                clip = find_clip(project, *a);
            if (!clip) continue;
            auto media = project.medias.find(clip->media);
            if (media == project.medias.end() || !media->second.cursor_tracking_location) continue;
            out.emplace(media->first, *media->second.cursor_tracking_location);
        }
    }
    return out;
}

PressedMap load_cursor_pressed_segments(const std::map<std::string, std::string>& paths)
{
    PressedMap out;
    for (const auto& [media, path] : paths) {
        auto track = cursor_track::open(path);
        if (!track) {
            DRAVEL_ERROR(kTarget, "Failed to load cursor pressed segments for media {}, skipping: {}", media,
                         track.error().chain_text());
            continue;
        }
        out[media] = (*track)->pressed_segments();
    }
    return out;
}

std::vector<ScreenZoomCandidate> compute_candidates(const ds::Project& project,
                                                    const resolve::ResolvedTimeline& resolved,
                                                    const PressedMap& pressed)
{
    auto screen = resolved.video_tracks.find(ds::VideoContentKind::Screen);
    if (resolved.video_tracks.empty() || screen == resolved.video_tracks.end()) {
        DRAVEL_WARN(kTarget, "No screen layers found, skipping cursor segments");
        return {};
    }
    if (screen->second.empty()) {
        DRAVEL_WARN(kTarget, "No screen layer found, skipping cursor segments");
        return {};
    }
    std::vector<ScreenZoomCandidate> found;
    for (const auto& placed : screen->second.front()) {
        auto* v = std::get_if<ds::SceneTimelineSegmentKind_VideoClip>(&placed.segment->kind.value);
        if (!v) continue;
        const ds::Clip* clip = find_clip(project, *v);
        if (!clip || pressed.empty()) continue;
        auto presses = pressed.find(clip->media);
        if (presses == pressed.end()) continue;
        double w0 = clip->start_offset + v->clip_start;
        double w1 = w0 + placed.segment->duration;
        double base = static_cast<double>(placed.start) / 10000.0;
        for (const auto& p : presses->second) {
            if (!(p.start < w1 && p.start + p.duration > w0)) continue;
            double cs = std::max(p.start, w0), ce = std::min(p.start + p.duration, w1);
            double start = base + (cs - w0);
            found.push_back({start, start + (ce - cs)});
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::strong_order(a.absolute_start_time, b.absolute_start_time) < 0;
    });
    std::vector<ScreenZoomCandidate> bridged;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (i + 1 < found.size() && std::fabs(found[i + 1].absolute_start_time - found[i].absolute_end_time) < kBridge)
            bridged.push_back({found[i].absolute_start_time, found[i + 1].absolute_end_time});
        else
            bridged.push_back(found[i]);
    }
    return bridged;
}

std::vector<ScreenZoomCandidate> merge_candidates(const std::vector<ScreenZoomCandidate>& candidates)
{
    std::vector<ScreenZoomCandidate> merged;
    for (const auto& c : candidates) {
        double start = std::isnan(c.absolute_start_time) ? 0.0 : std::max(c.absolute_start_time - kLeadIn, 0.0);
        double end = c.absolute_end_time - start < kMinLength ? start + kMinLength : c.absolute_end_time;
        auto it = std::find_if(merged.begin(), merged.end(), [&](const ScreenZoomCandidate& e) {
            return start <= e.absolute_end_time + kMergeGap && end + kMergeGap >= e.absolute_start_time;
        });
        if (it != merged.end()) {
            it->absolute_start_time = nan_min(it->absolute_start_time, start);
            it->absolute_end_time = nan_max(it->absolute_end_time, end);
        } else {
            merged.push_back({start, end});
        }
    }
    std::vector<ScreenZoomCandidate> kept;
    for (const auto& e : merged) {
        if (e.absolute_end_time - e.absolute_start_time < kMinLength) {
            DRAVEL_WARN(kTarget, "Discarding screen zoom candidate with too short duration: {}", e.debug_text());
        } else if (e.absolute_start_time > e.absolute_end_time) {
            DRAVEL_WARN(kTarget, "Discarding screen zoom candidate with end time before start: {}", e.debug_text());
        } else {
            kept.push_back(e);
        }
    }
    return kept;
}

std::vector<ScreenZoomCandidate> clip_ranges(const std::vector<ScreenZoomCandidate>& candidates, double a, double b)
{
    std::vector<ScreenZoomCandidate> out;
    for (const auto& c : candidates) {
        if (!(c.absolute_start_time < b && c.absolute_end_time > a)) continue;
        out.push_back({nan_max(c.absolute_start_time, a), nan_min(c.absolute_end_time, b)});
    }
    return out;
}

std::vector<ds::ScreenZoomHint> candidates_to_hints(const std::vector<ScreenZoomCandidate>& candidates)
{
    std::vector<ds::ScreenZoomHint> out;
    for (const auto& c : candidates) {
        ds::ScreenZoomHint h;
        h.screen_zoom.zoom_factor = kZoom;
        h.range.start = ds::TimelinePosition::Absolute{c.absolute_start_time};
        h.range.end = ds::TimelinePosition::Absolute{c.absolute_end_time};
        out.push_back(std::move(h));
    }
    return out;
}

dravel_error::Result<std::vector<ds::ScreenZoomHint>> calculate_hints(const ds::Project& project,
                                                                       const std::optional<ds::TimelineRange>& range)
{
    DRAVEL_INFO(kTarget, "Calculating screen zoom hints...");
    auto resolved = resolve::resolve(project);
    auto paths = cursor_segments(project);
    DRAVEL_INFO(kTarget, "Loading {} cursor paths...", paths.size());
    auto pressed = load_cursor_pressed_segments(paths);
    DRAVEL_INFO(kTarget, "Resolved {} medias cursor pressed segments.", pressed.size());
    auto candidates = merge_candidates(compute_candidates(project, resolved, pressed));
    if (range) {
        auto start = resolve::absolute_time(resolved, range->start);
        if (!start) return dravel_error::fail(start.error());
        auto end = resolve::absolute_time(resolved, range->end);
        if (!end) return dravel_error::fail(end.error());
        candidates = clip_ranges(candidates, static_cast<double>(*start) / 10000.0, static_cast<double>(*end) / 10000.0);
    }
    auto hints = candidates_to_hints(candidates);
    DRAVEL_INFO(kTarget, "Generated {} screen zoom hints.", hints.size());
    return hints;
}

} // namespace dravel_render::heuristics::screen_zoom
