#pragma once

// Small builders of state values shared by the store tests.

#include <string>
#include <vector>

#include <dravel_store/store.hpp>

namespace dravel_store::testing {

inline GenericPatch make_patch(PatchKind kind, Scope scope)
{
    GenericPatch p;
    p.kind = std::move(kind);
    p.scope = std::move(scope);
    return p;
}

inline GenericPatchRecord record(std::uint32_t sequence, GenericPatch patch)
{
    return GenericPatchRecord{sequence, std::move(patch)};
}

inline SceneTimelineSegment segment(std::string id, double start, double duration)
{
    SceneTimelineSegment s;
    s.id = std::move(id);
    s.start = start;
    s.duration = duration;
    s.kind = SceneTimelineSegmentKind::Layout{};
    return s;
}

inline Scene scene(std::string id, std::string seq)
{
    Scene s;
    s.id = std::move(id);
    s.seq = dravel_store_core::sequence::LSeq(std::move(seq));
    return s;
}

// A root holding project "p" with scene "s" (take "t" with clip "c", segment
// "g"), media "m" and project source "ps"; source "src" and notification "n"
// in the app.
inline Root sample_root()
{
    Root root = default_root();
    Project project = new_project();
    project.id = "p";
    project.name = "Demo";
    Scene sc = scene("s", "A");
    Take take;
    take.id = "t";
    take.started_at = 10.0;
    Clip clip;
    clip.id = "c";
    clip.media = "m";
    clip.source = "ps";
    take.clips.emplace("c", clip);
    sc.takes.emplace("t", take);
    sc.timeline.segments.emplace("g", segment("g", 0.0, 2.0));
    project.scenes.emplace("s", sc);
    Media media;
    media.id = "m";
    media.status = MediaStatus::Ready{};
    project.medias.emplace("m", media);
    ProjectSource ps;
    ps.id = "ps";
    ps.seq = dravel_store_core::sequence::LSeq("A");
    ps.name = "Camera";
    project.sources.emplace("ps", ps);
    root.projects.emplace("p", project);
    Source src;
    src.id = "src";
    src.name = "Display";
    root.app.sources.emplace("src", src);
    Notification n;
    n.id = "n";
    n.title = "Hello";
    root.app.notifications.emplace("n", n);
    return root;
}

} // namespace dravel_store::testing
