#include <gtest/gtest.h>

#include <dravel_json/codec.hpp>

#include "dravel_store_persistence/generated/persisted.hpp"

using namespace dravel_store_persistence;

namespace {
// Reads column text and writes it back in the persisted form; "!" + error text on failure.
template <class T>
std::string round(std::string_view text)
{
    auto v = dravel_json::from_text<T>(text);
    if (!v) return "!" + v.error().display();
    return dravel_json::to_text(*v);
}

struct Case {
    const char* in;
    const char* out;  // the text written back, or "!" followed by the start of the error
};

template <class T>
void check(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        std::string got = round<T>(c.in);
        if (c.out[0] == '!') {
            EXPECT_EQ(got.rfind(c.out, 0), 0u) << c.in << " gave " << got;
        } else {
            EXPECT_EQ(got, c.out) << c.in;
        }
    }
}
} // namespace

TEST(Persisted, MediaAndTranscriptionStatus)
{
    check<PersistedMediaStatus>({
        {R"({"kind":"Recovering","progress":1})", R"({"kind":"Recovering","progress":1.0})"},
        {R"(["Error","boom"])", R"({"kind":"Error","error":"boom"})"},
        {R"(["Error","boom","x"])", "!invalid length 2, expected 1 element in sequence"},
        {R"(["Error"])", "!invalid length 0, expected struct variant PersistedMediaStatus::Error with 1 element"},
        {R"({"kind":"Recovering"})", "!missing field `progress`"},
        {R"({"kind":"Error","error":"e","progress":2})", R"({"kind":"Error","error":"e"})"},
        {R"({"kind":"Ready"} x)", "!trailing characters at line 1 column 18"},
    });
    check<PersistedTranscriptionStatus>({
        {R"({"kind":"Pending"})", R"({"kind":"Pending","progress":null})"},
        {R"({"kind":"Success","transcription":{"segments":[]}})", R"({"kind":"Success","transcription":{"segments":[]}})"},
        {R"({"kind":"Success","transcription":{}})", "!missing field `segments`"},
        {R"({"kind":"Success","transcription":{"segments":[{"tokens":[[" hi",0.5,0.9]]}]}})",
         R"({"kind":"Success","transcription":{"segments":[{"tokens":[{"text":" hi","start":0.5,"end":0.9}]}]}})"},
        {R"({"kind":"Success","transcription":{"segments":[{"tokens":[[" hi",0.5]]}]}})",
         "!invalid length 2, expected struct PersistedTranscriptionToken with 3 elements"},
        {R"({"kind":"Success","transcription":{"segments":null}})", "!invalid type: null, expected a sequence"},
        {R"({"kind":"Failed","error":3})", "!invalid type: integer `3`, expected a string"},
    });
}

TEST(Persisted, SourcesBackgroundsAndTargets)
{
    check<PersistedSourceConfiguration>({
        {R"({"kind":"Camera","width":1280.0,"height":720,"framerate":30})", "!invalid type: floating point `1280.0`"},
        {R"({"kind":"Screen","region":{"x":0,"y":0,"width":1920,"height":1080}})",
         R"({"kind":"Screen","region":{"x":0,"y":0,"width":1920,"height":1080}})"},
    });
    check<PersistedSourceKind>({
        {R"({"kind":"Screen"})", "!missing field `is_window`"},
        {R"({"kind":"Screen","is_window":true,"other":1})", R"({"kind":"Screen","is_window":true})"},
        {R"("Camera")", "!invalid type: string \"Camera\", expected internally tagged enum PersistedSourceKind"},
    });
    check<PersistedRenderTarget>({
        {R"({"width":1920,"height":1080})", R"({"template":null,"width":1920,"height":1080})"},
    });
    check<PersistedProjectBackground>({
        {R"({"main_kind":{"kind":"Gradient","start":{"r":117,"g":58,"b":136},"end":{"r":204,"g":43,"b":90}}})",
         R"({"main_kind":{"kind":"Gradient","start":{"r":117,"g":58,"b":136},"end":{"r":204,"g":43,"b":90}}})"},
        {R"({"main_kind":{"kind":"Gradient","start":{"r":1,"g":2},"end":{"r":1,"g":2,"b":3}}})", "!missing field `b`"},
    });
    check<PersistedPlaybackQuality>({
        {R"(["Fast"])", R"({"kind":"Fast"})"},
        {R"("Fast")", "!invalid type"},
    });
}

TEST(Persisted, SegmentKindsAndLayouts)
{
    check<PersistedSceneTimelineSegmentKind>({
        {R"({"kind":"AudioClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":1.5})",
         R"({"kind":"AudioClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":1.5,"volume_filter":null,)"
         R"("noise_cancelling_filter":null,"noise_cancelling_mode":null,"collapse_group_id":null,"content_kind":null})"},
        {R"({"kind":"ScreenZoom","screen_zoom":{"zoom_factor":1.5}})",
         R"({"kind":"ScreenZoom","screen_zoom":{"kind":"PersistedScreenZoom","zoom_factor":1.5,"focus_point":null}})"},
        {R"({"kind":"ScreenZoom","screen_zoom":{"focus_point":{"kind":"Position","x_ratio":0.5}}})",
         "!missing field `y_ratio`"},
        {R"({"kind":"VideoClip"})", "!missing field `scene_id`"},
        {R"({"kind":"Layout"})", R"({"kind":"Layout","layout_kind":null})"},
        {R"({"kind":"VideoClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":0,"content_kind":{"kind":1}})",
         R"({"kind":"VideoClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":0.0,"collapse_group_id":null,)"
         R"("content_kind":{"kind":"Screen"},"mirrored":null})"},
        {R"({"kind":0,"scene_id":"s","take_id":"t","clip_id":"c","clip_start":0})", "!invalid type: integer `0`"},
        {R"({"kind":"Layout","layout_kind":{"kind":4,"sources":[]}})",
         R"({"kind":"Layout","layout_kind":{"kind":"Custom","sources":[]}})"},
        {R"({"kind":"Layout","layout_kind":{"kind":5,"sources":[]}})", "!invalid value: integer `5`"},
        {R"({"kind":"Layout","layout_kind":{"kind":"ScreenWithCameraCorner","camera_corner":{"kind":3}}})",
         R"({"kind":"Layout","layout_kind":{"kind":"ScreenWithCameraCorner","screen_source":null,"camera_source":null,)"
         R"("screen_position":null,"screen_size":null,"screen_radius":null,"camera_corner":{"kind":"BottomLeft"},)"
         R"("camera_position":null,"camera_size":null,"camera_radius":null}})"},
        {R"({"kind":"Layout","layout_kind":{"kind":"ScreenWithCameraCorner","camera_corner":{"kind":4}}})",
         "!invalid value: integer `4`"},
        {R"({"kind":"Layout","layout_kind":{"kind":"ScreenWithCameraCorner","camera_corner":{"kind":"Middle"}}})",
         "!unknown variant `Middle`"},
        {R"({"kind":"Layout","layout_kind":{"kind":"Custom","sources":[{"x":3}]}})", "!missing field `id`"},
    });
}
