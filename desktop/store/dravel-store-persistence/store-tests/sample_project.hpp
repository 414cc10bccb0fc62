#pragma once

// A project that uses every persisted column and every segment kind.

#include <dravel_store/store.hpp>
#include <dravel_store_core/sequence.hpp>

namespace dravel_test {

namespace ds = dravel_store;

inline ds::LayoutSource layer(ds::VideoContentKind kind, int index) { return {kind, index}; }

inline ds::Project full_project()
{
    ds::Project p = ds::new_project();
    p.id = "p1";
    p.name = "Demo \"quoted\"";
    p.render_target = {std::nullopt, 1280, 720};

    ds::Scene scene;
    scene.id = "s1";
    scene.seq = dravel_store_core::sequence::LSeq("O!!!");
    scene.name = "Intro";
    ds::Take take;
    take.id = "t1";
    take.started_at = 1.25;
    take.ended_at = 9.5;
    take.clips["c1"] = ds::Clip{"c1", "m1", "src", 0.125, 8.0};
    take.clips["c2"] = ds::Clip{"c2", "m2", "src2", 0.0, std::nullopt};
    scene.takes["t1"] = take;

    auto add = [&](const std::string& id, ds::SceneTimelineSegmentKind kind, int order) {
        ds::SceneTimelineSegment seg;
        seg.id = id;
        seg.start = 1.25 * order;
        seg.duration = 2.0;
        seg.kind = std::move(kind);
        seg.edited = order % 2 == 0;
        if (order == 1) seg.group = "g1";
        seg.order = order;
        seg.created_at = 1700000000.5;
        scene.timeline.segments[id] = std::move(seg);
    };
    ds::SceneTimelineSegmentKind::VideoClip video;
    video.scene_id = "s1";
    video.take_id = "t1";
    video.clip_id = "c1";
    video.clip_start = 0.5;
    video.content_kind = ds::VideoContentKind::Screen;
    video.mirrored = true;
    add("v", video, 1);
    ds::SceneTimelineSegmentKind::AudioClip audio;
    audio.scene_id = "s1";
    audio.take_id = "t1";
    audio.clip_id = "c2";
    audio.clip_start = 0.0;
    audio.volume_filter = 0.75;
    audio.noise_cancelling_mode = ds::NoiseCancellingMode::Quality;
    audio.content_kind = ds::AudioContentKind::Microphone;
    add("a", audio, 2);
    add("corner",
        ds::SceneTimelineSegmentKind::Layout{ds::LayoutKind::ScreenWithCameraCorner{
            layer(ds::VideoContentKind::Screen, 0), layer(ds::VideoContentKind::Camera, 1)}},
        3);
    ds::LayoutKind::Custom custom;
    custom.sources.push_back({"cs", 0.1, 0.2, 0.3, 0.4, 0.05, true, std::nullopt});
    add("custom", ds::SceneTimelineSegmentKind::Layout{ds::LayoutKind(custom)}, 4);
    add("nolayout", ds::SceneTimelineSegmentKind::Layout{}, 5);
    add("camera", ds::SceneTimelineSegmentKind::Layout{ds::LayoutKind::CameraFullscreen{layer(ds::VideoContentKind::Camera, 2)}},
        7);
    add("screen", ds::SceneTimelineSegmentKind::Layout{ds::LayoutKind::ScreenFullscreen{std::nullopt}}, 8);
    add("side",
        ds::SceneTimelineSegmentKind::Layout{ds::LayoutKind::ScreenWithCameraSide{
            layer(ds::VideoContentKind::Screen, 0), ds::LayoutSource{std::nullopt, 3}}},
        9);
    ds::ScreenZoom zoom;
    zoom.zoom_factor = 2.0;
    zoom.focus_point = ds::ScreenZoomFocusPoint::Position{0.5, 0.25};
    add("zoom", ds::SceneTimelineSegmentKind::ScreenZoom{zoom}, 6);
    p.scenes["s1"] = scene;

    ds::Scene bare;
    bare.id = "s2";
    bare.seq = dravel_store_core::sequence::LSeq("f!!!");
    p.scenes["s2"] = bare;

    ds::Media m1;
    m1.id = "m1";
    m1.kind = ds::MediaKind::Video;
    m1.status = ds::MediaStatus::Recovering{0.5};
    m1.source = "src";
    m1.project_source = "ps1";
    m1.duration = 8.0;
    ds::Transcription tr;
    tr.segments.push_back({{{" hi", 0.5, 0.9}}});
    m1.transcription_status = ds::TranscriptionStatus::Success{tr};
    m1.hidden_cursor = true;
    p.medias["m1"] = m1;
    ds::Media m2;
    m2.id = "m2";
    m2.kind = ds::MediaKind::Audio;
    m2.status = ds::MediaStatus::Error{"broken"};
    m2.source = "src2";
    m2.project_source = "ps2";
    p.medias["m2"] = m2;

    ds::ProjectSource ps1;
    ps1.id = "ps1";
    ps1.seq = dravel_store_core::sequence::LSeq("O!!!");
    ps1.name = "Screen";
    ps1.kind = ds::SourceKind::Screen{true};
    ps1.enabled = true;
    ps1.preferred_source_affinities = {"a", "b"};
    ps1.preferred_source_configuration = ds::SourceConfiguration::Screen{ds::ScreenRegion{0, 0, 1920, 1080}};
    p.sources["ps1"] = ps1;
    ds::ProjectSource ps2;
    ps2.id = "ps2";
    ps2.seq = dravel_store_core::sequence::LSeq("f!!!");
    ps2.name = "Camera";
    ps2.kind = ds::SourceKind::Camera{};
    ps2.preferred_source_configuration = ds::SourceConfiguration::Camera{1280, 720, 30.0};
    p.sources["ps2"] = ps2;

    p.timeline.background.main_kind = ds::BackgroundKind::Solid{{1, 2, 3}};
    return p;
}

} // namespace dravel_test
