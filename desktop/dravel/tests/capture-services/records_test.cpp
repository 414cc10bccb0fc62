// The JSON forms of the service records: what reads, what is refused and with
// which text, and what is written back (value-tree form, members sorted).

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <dravel/service/generated/audio_output_detect.hpp>
#include <dravel/service/generated/local_capture.hpp>
#include <dravel/service/generated/local_capture_main.hpp>
#include <dravel/service/generated/playback.hpp>
#include <dravel/service/generated/source_detect.hpp>
#include <dravel_json/codec.hpp>

namespace lc = dravel::service::services::local_capture;
namespace aod = dravel::service::services::audio_output_detect;
namespace sd = dravel::service::services::source_detect;
namespace pb = dravel::service::services::playback;

namespace {

// Reads `text` as T from a value tree and writes it back, or gives the error.
template <class T>
std::string round_trip(std::string_view text)
{
    auto v = dravel_json::from_text<T>(text, dravel_json::Road::Tree);
    if (!v) return "error: " + v.error().display();
    return dravel_json::to_tree_text(*v);
}

using Run = std::string (*)(std::string_view);

struct Case {
    const char* name;
    Run run;
    const char* input;
    const char* expected;  // written back, or "error: " + the text
};

const Case kCases[] = {
    // ScreenCaptureRegion
    {"region", &round_trip<lc::ScreenCaptureRegion>, R"({"x": -10, "y": 0, "width": 1280, "height": 720})",
     R"({"height":720,"width":1280,"x":-10,"y":0})"},
    {"region positional", &round_trip<lc::ScreenCaptureRegion>, "[1, 2, 3, 4]", R"({"height":4,"width":3,"x":1,"y":2})"},
    {"region float width", &round_trip<lc::ScreenCaptureRegion>, R"({"x": 0, "y": 0, "width": 1280.0, "height": 1})",
     "error: invalid type: floating point `1280.0`, expected i32"},
    {"region negative size reads", &round_trip<lc::ScreenCaptureRegion>, R"({"x": 0, "y": 0, "width": -5, "height": -1})",
     R"({"height":-1,"width":-5,"x":0,"y":0})"},
    {"region missing y", &round_trip<lc::ScreenCaptureRegion>, R"({"x": 0, "width": 1, "height": 1})",
     "error: missing field `y`"},
    {"region not a struct", &round_trip<lc::ScreenCaptureRegion>, "5",
     "error: invalid type: integer `5`, expected struct ScreenCaptureRegion"},

    // LocalCaptureSourceSpecRequest
    {"spec bare", &round_trip<lc::LocalCaptureSourceSpecRequest>, R"({"source": "cam"})",
     R"({"configuration":null,"source":"cam"})"},
    {"spec null configuration", &round_trip<lc::LocalCaptureSourceSpecRequest>, R"({"source": "cam", "configuration": null})",
     R"({"configuration":null,"source":"cam"})"},
    {"spec without source", &round_trip<lc::LocalCaptureSourceSpecRequest>,
     R"({"configuration": {"Screen": {"region": null}}})", "error: missing field `source`"},
    {"spec screen without region", &round_trip<lc::LocalCaptureSourceSpecRequest>,
     R"({"source": "s", "configuration": {"Screen": {}}})", R"({"configuration":{"Screen":{"region":null}},"source":"s"})"},
    {"spec camera", &round_trip<lc::LocalCaptureSourceSpecRequest>,
     R"({"source": "c", "configuration": {"Camera": {"resolution": [1920, 1080], "framerate": 29.97}}})",
     R"({"configuration":{"Camera":{"framerate":29.969999313354492,"resolution":[1920,1080]}},"source":"c"})"},
    {"spec camera resolution of three", &round_trip<lc::LocalCaptureSourceSpecRequest>,
     R"({"source": "c", "configuration": {"Camera": {"resolution": [1, 2, 3], "framerate": 30}}})",
     "error: invalid length 3, expected fewer elements in array"},
    {"spec positional", &round_trip<lc::LocalCaptureSourceSpecRequest>, R"(["m", null])",
     R"({"configuration":null,"source":"m"})"},
    {"spec short array", &round_trip<lc::LocalCaptureSourceSpecRequest>, R"(["m"])",
     "error: invalid length 1, expected struct LocalCaptureSourceSpecRequest with 2 elements"},

    // LocalCaptureArgs
    {"args positional", &round_trip<lc::LocalCaptureArgs>, R"([[], "Balanced", true, false, true, false])",
     R"({"enable_retained_native_video_samples":true,"enable_screen_capture_refresh":false,"preserve_original_cursor":true,"queue_configuration":"Balanced","show_screen_capture_overlay":false,"sources":[]})"},
    {"args short", &round_trip<lc::LocalCaptureArgs>, R"([[], "Balanced"])",
     "error: invalid length 2, expected struct LocalCaptureArgs with 6 elements"},

    // LocalCaptureMainMessage
    {"stop as string", &round_trip<lc::LocalCaptureMainMessage>, R"("StopRecording")", R"("StopRecording")"},
    {"stop with null", &round_trip<lc::LocalCaptureMainMessage>, R"({"StopRecording": null})", R"("StopRecording")"},
    {"stop with a value", &round_trip<lc::LocalCaptureMainMessage>, R"({"StopRecording": 1})",
     "error: invalid type: integer `1`, expected unit variant"},
    {"start of one element", &round_trip<lc::LocalCaptureMainMessage>, R"({"StartRecording": [["a"]]})",
     "error: invalid length 1, expected tuple variant LocalCaptureMainMessage::StartRecording with 2 elements"},
    {"start of three elements", &round_trip<lc::LocalCaptureMainMessage>, R"({"StartRecording": [[], {}, 1]})",
     "error: invalid length 3, expected tuple variant LocalCaptureMainMessage::StartRecording with 2 elements"},
    {"start not an array", &round_trip<lc::LocalCaptureMainMessage>, R"({"StartRecording": {}})",
     "error: invalid type: map, expected tuple variant LocalCaptureMainMessage::StartRecording"},
    {"start", &round_trip<lc::LocalCaptureMainMessage>,
     R"({"StartRecording": [["s"], {"context": {"project_id": "p", "scene_id": "c", "take_id": "t"},
        "destination_ids": {"s": "m"}, "destination_paths": {"m": "/x/medias/m.mov"},
        "destination_cursor_tracking_paths": {}, "preferred_video_encoder": {"kind": "Hardware"}}]})",
     R"({"StartRecording":[["s"],{"context":{"project_id":"p","scene_id":"c","take_id":"t"},"destination_cursor_tracking_paths":{},"destination_ids":{"s":"m"},"destination_paths":{"m":"/x/medias/m.mov"},"preferred_video_encoder":{"kind":"Hardware"}}]})"},
    {"start path not a string", &round_trip<lc::LocalCaptureMainMessage>,
     R"({"StartRecording": [["s"], [["p", "c", "t"], {}, {"m": 5}, {}, {"kind": "Hardware"}]]})",
     "error: invalid type: integer `5`, expected path string"},
    {"start path map not a map", &round_trip<lc::LocalCaptureMainMessage>,
     R"({"StartRecording": [["s"], [["p", "c", "t"], {}, {}, [], {"kind": "Hardware"}]]})",
     "error: invalid type: sequence, expected a map"},
    {"start encoder bare string", &round_trip<lc::LocalCaptureMainMessage>,
     R"({"StartRecording": [["s"], [["p", "c", "t"], {}, {}, {}, "Hardware"]]})",
     "error: invalid type: string \"Hardware\", expected internally tagged enum VideoEncoderKind"},
    {"options short", &round_trip<lc::LocalCaptureRecordingOptions>, R"([["p", "c", "t"], {}])",
     "error: invalid length 2, expected struct LocalCaptureRecordingOptions with 5 elements"},

    // MediaUpdate (and its place in MediaUpdates)
    {"update ids only", &round_trip<lc::MediaUpdate>, R"({"source_id": "s", "media_id": "m"})",
     R"({"duration":null,"media_id":"m","offset":null,"source_id":"s"})"},
    {"update positional", &round_trip<lc::MediaUpdate>, R"(["s", "m", null, 12.5])",
     R"({"duration":12.5,"media_id":"m","offset":null,"source_id":"s"})"},
    {"update offset a string", &round_trip<lc::MediaUpdate>, R"({"source_id": "s", "media_id": "m", "offset": "1"})",
     "error: invalid type: string \"1\", expected f64"},
    {"update without media id", &round_trip<lc::MediaUpdate>, R"({"source_id": "s"})", "error: missing field `media_id`"},

    // LocalCaptureServiceMessage
    {"error packet without source", &round_trip<lc::LocalCaptureServiceMessage>,
     R"({"ErrorPacket": {"error": "Disconnected"}})", R"({"ErrorPacket":{"error":"Disconnected","source":null}})"},
    {"error packet code", &round_trip<lc::LocalCaptureServiceMessage>,
     R"({"ErrorPacket": {"source": "s", "error": {"MacSCKStreamError": -5}}})",
     R"({"ErrorPacket":{"error":{"MacSCKStreamError":-5},"source":"s"}})"},
    {"error packet code out of range", &round_trip<lc::LocalCaptureServiceMessage>,
     R"({"ErrorPacket": {"error": {"MacSCKStreamError": 2147483648}}})",
     "error: invalid value: integer `2147483648`, expected i32"},
    {"status ready as object", &round_trip<lc::LocalCaptureServiceMessage>, R"({"StatusUpdate": {"status": {"Ready": null}}})",
     R"({"StatusUpdate":{"status":"Ready"}})"},
    {"status recording bare", &round_trip<lc::LocalCaptureServiceMessage>, R"({"StatusUpdate": {"status": "Recording"}})",
     "error: invalid type: unit variant, expected struct variant"},
    {"status integer time", &round_trip<lc::LocalCaptureServiceMessage>,
     R"({"StatusUpdate": {"status": {"Recording": {"time": 5}}}})", R"({"StatusUpdate":{"status":{"Recording":{"time":5.0}}}})"},
    {"source ready as array", &round_trip<lc::LocalCaptureServiceMessage>, R"({"SourceReady": ["s"]})",
     "error: invalid type: sequence, expected struct variant LocalCaptureServiceMessage::SourceReady"},

    // AudioOutputDetect
    {"rescan string", &round_trip<aod::AudioOutputDetectMainMessage>, R"("RequestRescan")", R"("RequestRescan")"},
    {"rescan null", &round_trip<aod::AudioOutputDetectMainMessage>, R"({"RequestRescan": null})", R"("RequestRescan")"},
    {"rescan misspelt", &round_trip<aod::AudioOutputDetectMainMessage>, R"("Rescan")",
     "error: unknown variant `Rescan`, expected `RequestRescan`"},
    {"devices", &round_trip<aod::AudioOutputDetectServiceMessage>,
     R"({"OutputDevicesUpdated": [{"id": "d", "name": "n", "is_default": true}]})",
     R"({"OutputDevicesUpdated":[{"id":"d","is_default":true,"name":"n"}]})"},
    {"devices bare string", &round_trip<aod::AudioOutputDetectServiceMessage>, R"("OutputDevicesUpdated")",
     "error: invalid type: unit variant, expected newtype variant"},
    {"device default a string", &round_trip<aod::AudioOutputDevice>, R"({"id": "d", "name": "n", "is_default": "yes"})",
     "error: invalid type: string \"yes\", expected a boolean"},
    {"args empty array", &round_trip<aod::AudioOutputDetectArgs>, "[]", "{}"},
    {"args one element", &round_trip<aod::AudioOutputDetectArgs>, "[1]",
     "error: invalid length 1, expected fewer elements in array"},

    // SourceMetadata
    {"display source", &round_trip<sd::SourceMetadata>,
     R"({"id": "1", "name": "d", "kind": {"Screen": {"is_window": false}}, "status": "Connected", "authorized": true,
        "supported_configurations": [], "is_default": false})",
     R"({"authorized":true,"id":"1","is_default":false,"kind":{"Screen":{"is_window":false}},"name":"d","status":"Connected","supported_configurations":[]})"},
    {"camera source positional", &round_trip<sd::SourceMetadata>,
     R"(["c", "cam", "Camera", "Disconnected", false, [{"Camera": {"resolution": [1920, 1080], "framerate": 30}}], true])",
     R"({"authorized":false,"id":"c","is_default":true,"kind":"Camera","name":"cam","status":"Disconnected","supported_configurations":[{"Camera":{"framerate":30.0,"resolution":[1920,1080]}}]})"},
    {"screen kind bare", &round_trip<sd::SourceMetadata>,
     R"(["c", "cam", "Screen", "Connected", false, [], true])", "error: invalid type: unit variant, expected struct variant"},
    {"status lower case", &round_trip<sd::SourceMetadata>, R"(["c", "cam", "Camera", "connected", false, [], true])",
     "error: unknown variant `connected`, expected `Connected` or `Disconnected`"},
    {"configurations an object", &round_trip<sd::SourceMetadata>, R"(["c", "cam", "Camera", "Connected", false, {}, true])",
     "error: invalid type: map, expected a sequence"},

    // LayerBoundingBox
    {"layer box", &round_trip<pb::LayerBoundingBox>,
     R"({"layer": "l", "x_ratio": 1, "y_ratio": 0.1, "width_ratio": -2, "height_ratio": 3, "border_radius_ratio": 0,
        "hide_on_cursor_overlap": false, "lock_aspect_ratio": true})",
     R"({"border_radius_ratio":0.0,"height_ratio":3.0,"hide_on_cursor_overlap":false,"layer":"l","lock_aspect_ratio":true,"width_ratio":-2.0,"x_ratio":1.0,"y_ratio":0.10000000149011612})"},
    {"layer box without lock", &round_trip<pb::LayerBoundingBox>,
     R"({"layer": "l", "x_ratio": 1, "y_ratio": 0, "width_ratio": 1, "height_ratio": 1, "border_radius_ratio": 0,
        "hide_on_cursor_overlap": false})",
     "error: missing field `lock_aspect_ratio`"},
    {"layer box short array", &round_trip<pb::LayerBoundingBox>, R"(["l", 1, 1, 1, 1, 1, true])",
     "error: invalid length 7, expected struct LayerBoundingBox with 8 elements"},
    {"layers an object", &round_trip<pb::VideoMetadata>, R"({"layers": {}})", "error: invalid type: map, expected a sequence"},
    {"layers empty", &round_trip<pb::VideoMetadata>, R"({"layers": []})", R"({"layers":[]})"},
};

class ServiceRecords : public ::testing::TestWithParam<Case> {};

TEST_P(ServiceRecords, ReadAndWriteBack)
{
    const Case& c = GetParam();
    EXPECT_EQ(c.run(c.input), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceRecords, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    for (char ch : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});

} // namespace
