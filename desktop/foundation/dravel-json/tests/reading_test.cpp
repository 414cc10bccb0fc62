// The reading rules, as tables over the small test schema: each row reads one
// JSON text as one generated type on one road and states the exact outcome,
// either the value written back as value-tree JSON or the error text.

#include <gtest/gtest.h>

#include <dravel_json_test/test_schema.hpp>

using dravel_json::Road;

namespace {

const dravel_json::ProbeRegistry& registry()
{
    static const dravel_json::ProbeRegistry r = [] {
        dravel_json::ProbeRegistry reg;
        dravel_json_test::register_test_schema_probe_types(reg);
        return reg;
    }();
    return r;
}

struct Case {
    const char* type;
    Road road;
    const char* text;
    const char* expected;  // "=" + value-tree JSON for a success, else the error text
};

void run_cases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        const auto* run = registry().find(c.type);
        ASSERT_NE(run, nullptr) << c.type;
        auto r = (*run)(c.text, c.road);
        std::string got = r ? "=" + *r : r.error().display();
        EXPECT_EQ(got, c.expected) << c.type << " on " << dravel_json::road_name(c.road) << ": " << c.text;
    }
}

constexpr Road T = Road::Tree;
constexpr Road B = Road::Buffered;
constexpr Road X = Road::Text;

} // namespace

TEST(ReadingRules, Records)
{
    const char* r5 = "={\"a\":1,\"b\":\"s\",\"c\":null,\"d\":[2],\"e\":true}";
    run_cases({
        // Object form: any order, unknown members skipped unread, optional absent.
        {"R", T, R"({"e":true,"d":[2],"b":"s","a":1,"zz":{"x":[1,{}]}})", r5},
        {"R", B, R"({"e":true,"d":[2],"b":"s","a":1,"A":"ignored"})", r5},
        {"R", X, R"({"e":true,"d":[2],"c":null,"b":"s","a":1})", r5},
        // Array form by position; an optional still needs its element.
        {"R", T, R"([1,"s",null,[2],true])", r5},
        {"R", B, R"([1,"s",null,[2],true])", r5},
        {"R", X, R"([1,"s",null,[2],true])", r5},
        {"R", T, R"([1,"s",null])", "invalid length 3, expected struct R with 5 elements"},
        {"R", B, R"([1,"s",null])", "invalid length 3, expected struct R with 5 elements"},
        {"R", X, R"([1,"s",null])", "invalid length 3, expected struct R with 5 elements at line 1 column 12"},
        {"R", T, R"([1,"s",null,[2],true,0])", "invalid length 6, expected fewer elements in array"},
        {"R", B, R"([1,"s",null,[2],true,0])", "invalid length 6, expected 5 elements in sequence"},
        {"R", X, R"([1,"s",null,[2],true,0])", "trailing characters at line 1 column 22"},
        {"Point", B, "[1,2,3]", "invalid length 3, expected 2 elements in sequence"},
        {"Teleprompter", B, "[1,2]", "invalid length 2, expected 1 element in sequence"},
        // Missing and repeated members.
        {"R", T, R"({"b":"s","d":[],"e":true})", "missing field `a`"},
        {"R", T, R"({"e":true})", "missing field `a`"},
        {"R", B, R"({"a":1,"a":2,"b":"s","d":[],"e":true})", "duplicate field `a`"},
        {"R", X, R"({"a":1,"a":2,"b":"s","d":[],"e":true})", "duplicate field `a` at line 1 column 12"},
        {"R", T, R"({"a":1,"a":2,"b":"s","d":[],"e":true})", "={\"a\":2,\"b\":\"s\",\"c\":null,\"d\":[],\"e\":true}"},
        // First fault wins: the earlier member, the missing check only at the end.
        {"R", B, R"({"d":"x","a":true})", "invalid type: string \"x\", expected a sequence"},
        {"R", T, R"({"d":"x","a":true})", "invalid type: boolean `true`, expected u32"},
        {"R", T, R"({"a":1,"e":1})", "invalid type: integer `1`, expected a boolean"},
        // Wrong kinds.
        {"R", T, "null", "invalid type: null, expected struct R"},
        {"R", T, "\"R\"", "invalid type: string \"R\", expected struct R"},
        {"R", X, "\n  7", "invalid type: integer `7`, expected struct R at line 2 column 3"},
        {"Holder", T, R"({"pair":[1,"p"],"ids":[],"names":{},"seq":"k"})", "invalid type: sequence, expected a map"},
        {"R", T, R"({"a":1,"b":"s","d":null,"e":true})", "invalid type: null, expected a sequence"},
    });
}

TEST(ReadingRules, NumbersAndFoundWords)
{
    run_cases({
        {"R", T, R"([3.0,"s",null,[],true])", "invalid type: floating point `3.0`, expected u32"},
        {"R", T, R"([-1,"s",null,[],true])", "invalid value: integer `-1`, expected u32"},
        {"R", T, R"([4294967296,"s",null,[],true])", "invalid value: integer `4294967296`, expected u32"},
        {"R", T, R"([4294967295,"s",3,[],true])",
         "={\"a\":4294967295,\"b\":\"s\",\"c\":3.0,\"d\":[],\"e\":true}"},
        {"R", T, R"([1,"s",null,[2147483648],true])", "invalid value: integer `2147483648`, expected i32"},
        {"R", T, R"([1,"s",null,[-2147483649],true])", "invalid value: integer `-2147483649`, expected i32"},
        {"R", T, R"([1,"s",null,[5.0],true])", "invalid type: floating point `5.0`, expected i32"},
        {"R", T, R"([1,"s",null,[],0])", "invalid type: integer `0`, expected a boolean"},
        {"R", T, R"([1,"s",true,[],true])", "invalid type: boolean `true`, expected f64"},
        {"R", T, R"([1,2,null,[],true])", "invalid type: integer `2`, expected a string"},
        // Float found-words: ".0" on whole numbers, exponent outside 1e-5..1e16.
        {"R", T, R"([2e0,"s",null,[],true])", "invalid type: floating point `2.0`, expected u32"},
        {"R", T, R"([1e20,"s",null,[],true])", "invalid type: floating point `1e20`, expected u32"},
        {"R", T, R"([0.000001,"s",null,[],true])", "invalid type: floating point `1e-6`, expected u32"},
        {"R", T, R"([1e15,"s",null,[],true])", "invalid type: floating point `1000000000000000.0`, expected u32"},
        {"R", T, R"([18446744073709551616,"s",null,[],true])", "invalid type: floating point `1.8446744073709552e19`, expected u32"},
        // String found-words escape quotes, backslashes and control characters.
        {"R", T, R"(["a\"b\\c\td\u0001\n\r\u0000é","s",null,[],true])",
         "invalid type: string \"a\\\"b\\\\c\\td\\u{1}\\n\\r\\0é\", expected u32"},
        {"R", T, R"([[],"s",null,[],true])", "invalid type: sequence, expected u32"},
        {"R", T, R"([{},"s",null,[],true])", "invalid type: map, expected u32"},
        // Every width, at both ends of its range.
        {"Widths", T, "[255,65535,4294967295,18446744073709551615,7,-128,-32768,-2147483648,-9223372036854775808,0.5,1]",
         "={\"f32v\":0.5,\"f64v\":1.0,\"i16v\":-32768,\"i32v\":-2147483648,\"i64v\":-9223372036854775808,"
         "\"i8v\":-128,\"u16v\":65535,\"u32v\":4294967295,\"u64v\":18446744073709551615,\"u8v\":255,\"usizev\":7}"},
        {"Widths", T, "[256,0,0,0,0,0,0,0,0,0,0]", "invalid value: integer `256`, expected u8"},
        {"Widths", T, "[0,0,0,0,-1,0,0,0,0,0,0]", "invalid value: integer `-1`, expected usize"},
        {"Widths", T, "[0,0,0,0,0,128,0,0,0,0,0]", "invalid value: integer `128`, expected i8"},
        {"Widths", T, "[0,0,0,0,0,0,0,0,0,\"x\",0]", "invalid type: string \"x\", expected f32"},
    });
}

TEST(ReadingRules, DefaultsKeywordsAndNewtypes)
{
    const char* all_defaults =
        "={\"count\":3,\"flag\":true,\"label\":\"x\\\"y\",\"name\":\"n\",\"note\":null,\"size\":16.0,\"tags\":[]}";
    run_cases({
        {"Defaults", T, R"({"name":"n"})", all_defaults},
        {"Defaults", T, R"(["n"])", all_defaults},
        {"Defaults", B, R"(["n",1,2])",
         "={\"count\":2,\"flag\":true,\"label\":\"x\\\"y\",\"name\":\"n\",\"note\":null,\"size\":1.0,\"tags\":[]}"},
        {"Defaults", T, R"([])", "invalid length 0, expected struct Defaults with 7 elements"},
        {"Defaults", T, R"({"size":1})", "missing field `name`"},
        {"Keywords", T, R"({"template":"t","delete":true,"json-name":4,"renamed":"skipped"})",
         "={\"delete\":true,\"json-name\":4,\"template\":\"t\"}"},
        {"Keywords", T, R"({"delete":true})", "missing field `json-name`"},
        {"LSeq", T, "\"a0\"", "=\"a0\""},
        {"LSeq", T, "5", "invalid type: integer `5`, expected a string"},
        {"Empty", T, R"({"anything":[1,2]})", "={}"},
        {"Empty", T, "[]", "={}"},
        {"Empty", B, "[0]", "invalid length 1, expected 0 elements in sequence"},
        {"Empty", T, "[0]", "invalid length 1, expected fewer elements in array"},
        {"Empty", T, "null", "invalid type: null, expected struct Empty"},
    });
}

TEST(ReadingRules, Collections)
{
    run_cases({
        {"Holder", T, R"({"pair":[1,"p"],"ids":{"b":[1,"x",null,[],false]},"names":{"k":"v"},"seq":"q"})",
         "={\"ids\":{\"b\":{\"a\":1,\"b\":\"x\",\"c\":null,\"d\":[],\"e\":false}},\"names\":{\"k\":\"v\"},"
         "\"pair\":[1,\"p\"],\"point\":null,\"seq\":\"q\"}"},
        // A repeated id keeps the later value on every road.
        {"Holder", B, R"({"pair":[1,"p"],"ids":{},"names":{"k":"1","k":"2"},"seq":"q"})",
         "={\"ids\":{},\"names\":{\"k\":\"2\"},\"pair\":[1,\"p\"],\"point\":null,\"seq\":\"q\"}"},
        {"Holder", T, R"({"pair":[1],"ids":{},"names":{},"seq":"q"})", "invalid length 1, expected a tuple of size 2"},
        {"Holder", T, R"({"pair":[],"ids":{},"names":{},"seq":"q"})", "invalid length 0, expected a tuple of size 2"},
        {"Holder", T, R"({"pair":{},"ids":{},"names":{},"seq":"q"})", "invalid type: map, expected a tuple of size 2"},
        {"Holder", B, R"({"pair":[1,"p",3],"ids":{},"names":{},"seq":"q"})",
         "invalid length 3, expected 2 elements in sequence"},
        {"Holder", T, R"({"pair":[1,"p",3],"ids":{},"names":{},"seq":"q"})",
         "invalid length 3, expected fewer elements in array"},
        {"Holder", T, R"({"pair":[-1,"p"],"ids":{},"names":{},"seq":"q"})", "invalid value: integer `-1`, expected u32"},
        {"Holder", T, R"({"pair":[1,"p"],"ids":{"x":null},"names":{},"seq":"q"})", "invalid type: null, expected struct R"},
        {"Holder", T, R"({"pair":[1,"p"],"ids":{},"names":{"k":1},"seq":"q"})", "invalid type: integer `1`, expected a string"},
    });
}

TEST(ReadingRules, InternallyTaggedEnums)
{
    run_cases({
        // The tag anywhere in the object, or element 0 of an array.
        {"Position", T, R"({"project_time":2,"kind":"Absolute"})", "={\"kind\":\"Absolute\",\"project_time\":2.0}"},
        {"Position", X, R"(["Relative","s",1.5])", "={\"kind\":\"Relative\",\"scene_id\":\"s\",\"scene_time\":1.5}"},
        {"Position", T, R"(["Relative","s"])", "invalid length 1, expected struct variant Position::Relative with 2 elements"},
        // The rest after the tag is buffered on every road.
        {"Position", T, R"(["Absolute",1,2])", "invalid length 2, expected 1 element in sequence"},
        {"Position", X, R"(["Absolute",1,2])", "invalid length 2, expected 1 element in sequence at line 1 column 16"},
        {"Position", T, R"({"kind":"Relative","scene_time":1})", "missing field `scene_id`"},
        // Integer tags only on the buffered road.
        {"Position", B, R"({"kind":1,"project_time":2})", "={\"kind\":\"Absolute\",\"project_time\":2.0}"},
        {"Position", T, R"({"kind":1,"project_time":2})", "invalid type: integer `1`, expected variant identifier"},
        {"Position", X, R"({"kind":1,"project_time":2})",
         "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
        {"Position", B, R"({"kind":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"Status", B, R"({"kind":18446744073709551615})",
         "invalid value: integer `18446744073709551615`, expected variant index 0 <= i < 3"},
        {"Position", B, R"({"kind":-1})", "invalid type: integer `-1`, expected variant identifier"},
        {"Position", B, R"({"kind":2.0})", "invalid type: floating point `2.0`, expected variant identifier"},
        {"Position", B, R"({"kind":1e20})", "invalid type: floating point `1e20`, expected variant identifier"},
        {"Position", T, R"({"kind":null})", "invalid type: null, expected variant identifier"},
        {"Position", T, R"({"kind":true})", "invalid type: boolean `true`, expected variant identifier"},
        {"Position", T, R"({"kind":[]})", "invalid type: sequence, expected variant identifier"},
        // Inside a variant, nested enums are read from buffered content: index tags pass.
        {"Mixed", T, R"({"type":"Data","value":1,"inner":{"kind":1,"project_time":3}})",
         "={\"inner\":{\"kind\":\"Absolute\",\"project_time\":3.0},\"type\":\"Data\",\"value\":1}"},
        // Unknown variant lists: one name, two names, "one of".
        {"Single", T, R"({"kind":"Other"})", "unknown variant `Other`, expected `Only`"},
        {"Position", T, R"({"kind":"relative"})", "unknown variant `relative`, expected `Relative` or `Absolute`"},
        {"Status", T, R"({"kind":"playing"})", "unknown variant `playing`, expected one of `Playing`, `Paused`, `End`"},
        {"Status", T, R"({"kind":""})", "unknown variant ``, expected one of `Playing`, `Paused`, `End`"},
        // Missing, repeated, wrong kind.
        {"Status", T, "{}", "missing field `kind`"},
        {"Status", T, "[]", "missing field `kind`"},
        {"Status", T, R"({"Kind":"End"})", "missing field `kind`"},
        {"Status", B, R"({"kind":"End","kind":"End"})", "duplicate field `kind`"},
        {"Status", B, R"({"kind":"Nope","kind":"End"})", "unknown variant `Nope`, expected one of `Playing`, `Paused`, `End`"},
        {"Status", T, R"({"kind":"Nope","kind":"End"})", "={\"kind\":\"End\"}"},
        {"Status", T, "\"End\"", "invalid type: string \"End\", expected internally tagged enum Status"},
        {"Status", T, "true", "invalid type: boolean `true`, expected internally tagged enum Status"},
        // Unit variants ignore other members; in an array nothing may follow the tag.
        {"Status", T, R"({"kind":"End","x":[1]})", "={\"kind\":\"End\"}"},
        {"Status", T, R"(["End"])", "={\"kind\":\"End\"}"},
        {"Status", T, R"(["End",1])", "invalid length 1, expected 0 elements in sequence"},
        // A variant wrapping a record reads with the record's own texts.
        {"Mixed", T, R"({"type":"Wrapped","x":1,"y":2})", "={\"type\":\"Wrapped\",\"x\":1.0,\"y\":2.0}"},
        {"Mixed", T, R"(["Wrapped",1])", "invalid length 1, expected struct Point with 2 elements"},
        {"Scope", T, R"(["Take","P","S"])", "invalid length 2, expected struct TakeScope with 3 elements"},
        {"Scope", T, R"(["Take","P","S","T","X"])", "invalid length 4, expected 3 elements in sequence"},
        {"Scope", T, R"({"kind":"Root","project_id":"P"})", "={\"kind\":\"Root\"}"},
        {"Scope", T, R"(["Root","P"])", "invalid length 1, expected 0 elements in sequence"},
        {"Scope", T, R"({"kind":"Project","project_id":7})", "invalid type: integer `7`, expected a string"},
        {"Scope", T, R"({"kind":"Take","take_id":"T"})", "missing field `project_id`"},
        {"Scope", X, R"({"kind":"Take","kind":"Project","project_id":"P"})", "duplicate field `kind` at line 1 column 31"},
        {"Scope", T, R"({"kind":"Take","kind":"Project","project_id":"P"})", "={\"kind\":\"Project\",\"project_id\":\"P\"}"},
    });
}

TEST(ReadingRules, CommandsAndEnvelope)
{
    run_cases({
        {"Envelope", T, R"({"kind":{"kind":"x"},"transaction":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"Envelope", T, R"({"kind":{"kind":"request.playback.seek","time":12.5}})",
         "={\"kind\":{\"kind\":\"request.playback.seek\",\"time\":12.5},\"transaction\":null}"},
        {"Command", T, R"(["request.playback.seek"])",
         "invalid length 0, expected struct variant Command::RequestPlaybackSeek with 1 element"},
        {"Command", T, R"(["request.playback.seek",1,2])", "invalid length 2, expected 1 element in sequence"},
        {"Command", T, R"({"kind":"request.playback.seek","time":true})", "invalid type: boolean `true`, expected f64"},
        {"Command", T, R"({"kind":"request.playback.seek","Time":1})", "missing field `time`"},
        {"Command", T, R"({"kind":"project.timeline.cut_range"})",
         "={\"collapse\":null,\"kind\":\"project.timeline.cut_range\",\"range\":null,\"selection\":null}"},
        {"Command", T, R"(["project.timeline.cut_range",null])",
         "invalid length 1, expected struct variant Command::ProjectTimelineCutRange with 3 elements"},
        {"Command", T, R"({"kind":"project.timeline.cut_range","selection":[]})",
         "={\"collapse\":null,\"kind\":\"project.timeline.cut_range\",\"range\":null,\"selection\":[]}"},
        // Commands nested in a command's payload come from buffered content:
        // repeated members are seen there even when the outer text was a tree.
        {"Command", T, R"({"kind":"project.timeline.cut_range","collapse":null,"collapse":true})",
         "={\"collapse\":true,\"kind\":\"project.timeline.cut_range\",\"range\":null,\"selection\":null}"},
        {"Command", B, R"({"kind":"project.timeline.cut_range","collapse":null,"collapse":true})",
         "duplicate field `collapse`"},
        {"Command", T, R"({"kind":"Exit"})",
         "unknown variant `Exit`, expected one of `request.playback.seek`, `request.undo`, "
         "`project.timeline.cut_range`, `x`"},
        {"Menu", B,
         R"({"items":[{"kind":"Item","id":"a","command":{"kind":{"kind":1}}},{"kind":"Submenu","label":"l","items":[["Separator"]]}]})",
         "={\"items\":[{\"command\":{\"kind\":{\"kind\":\"request.undo\"},\"transaction\":null},\"id\":\"a\",\"kind\":\"Item\"},"
         "{\"items\":[{\"kind\":\"Separator\"}],\"kind\":\"Submenu\",\"label\":\"l\"}]}"},
    });
}

TEST(ReadingRules, ExternallyTaggedEnums)
{
    run_cases({
        {"Message", T, "\"Play\"", "=\"Play\""},
        {"Message", T, R"({"Play":null})", "=\"Play\""},
        {"Message", T, R"({"Play":{}})", "invalid type: map, expected unit variant"},
        {"Message", T, R"({"Seek":{"time":3,"extra":1}})", "={\"Seek\":{\"time\":3.0}}"},
        {"Message", T, R"({"Seek":[3]})", "invalid type: sequence, expected struct variant Message::Seek"},
        {"Message", T, "\"Seek\"", "invalid type: unit variant, expected struct variant"},
        {"Message", T, "\"Code\"", "invalid type: unit variant, expected newtype variant"},
        {"Message", T, R"({"Code":5})", "={\"Code\":5}"},
        {"Message", T, R"({"Code":5.5})", "invalid type: floating point `5.5`, expected i32"},
        {"Message", T, R"({"At":{"x":1,"y":2}})", "={\"At\":{\"x\":1.0,\"y\":2.0}}"},
        {"Message", T, R"({"Play":null,"Seek":{}})", "invalid value: map, expected map with a single key"},
        {"Message", T, R"({})", "invalid value: map, expected map with a single key"},
        {"Message", T, "\"Stop\"", "unknown variant `Stop`, expected one of `Play`, `Seek`, `Code`, `At`"},
        {"Message", T, "3", "invalid type: integer `3`, expected string or map"},
        {"Signal", T, "\"Stop\"", "=\"Stop\""},
        {"Signal", X, "[\"Stop\"]", "invalid type: sequence, expected string or map at line 1 column 8"},
    });
}

TEST(ReadingRules, Patches)
{
    run_cases({
        // Every member is defaulted: an empty object or array changes nothing.
        {"TakePatch", T, "{}", "={}"},
        {"TakePatch", T, "[]", "={}"},
        // Null on a nullable field sets it to none; on a plain field it leaves it unchanged.
        {"TakePatch", T, R"({"title":null,"id":null})", "={\"title\":null}"},
        {"ProjectPatch", T, R"([null,"N"])", "={\"name\":\"N\"}"},
        {"ProjectPatch", T, R"({"ended_at":12,"started_at":null})", "={\"ended_at\":12.0}"},
        // Operation members refuse null and need their collection kind.
        {"TakePatch", T, R"({"clips_mremove":null})", "invalid type: null, expected a sequence"},
        {"TakePatch", T, R"({"clips_minsert":null})", "invalid type: null, expected a map"},
        {"TakePatch", T, R"({"clips_minsert":[]})", "invalid type: sequence, expected a map"},
        {"TakePatch", T, R"({"marks_linsert":[[0,1],[5,2]],"marks_lremove":[2,0],"clips_mremove":["c"]})",
         "={\"clips_mremove\":[\"c\"],\"marks_linsert\":[[0,1.0],[5,2.0]],\"marks_lremove\":[2,0]}"},
        {"TakePatch", T, R"({"marks_linsert":[[0]]})", "invalid length 1, expected a tuple of size 2"},
        {"TakePatch", T, R"({"marks_linsert":[{}]})", "invalid type: map, expected a tuple of size 2"},
        {"TakePatch", B, R"({"marks_linsert":[[0,1,2]]})", "invalid length 3, expected 2 elements in sequence"},
        {"TakePatch", T, R"({"marks_lremove":[-1]})", "invalid value: integer `-1`, expected u32"},
        {"TakePatch", T, R"({"marks_lremove":[1.0]})", "invalid type: floating point `1.0`, expected u32"},
        // Through the patch enum: tag anywhere, long arrays counted on the buffered road.
        {"PatchKind", T, R"({"title":"t","__patch_kind":"Take"})", "={\"__patch_kind\":\"Take\",\"title\":\"t\"}"},
        {"PatchKind", T, R"(["Take",null,{}])", "={\"__patch_kind\":\"Take\",\"clips\":{}}"},
        {"PatchKind", T, R"(["App",[],[],[],null,null,1])", "invalid length 6, expected 5 elements in sequence"},
        {"PatchKind", T, R"({"__patch_kind":"take"})",
         "unknown variant `take`, expected one of `Root`, `App`, `Project`, `Take`"},
        {"PatchKind", T, R"({"title":"t"})", "missing field `__patch_kind`"},
        {"PatchKind", T, "7", "invalid type: integer `7`, expected internally tagged enum PatchKind"},
        {"Update", T, R"({"progress":0.5})", "={\"progress\":0.5}"},
    });
}
