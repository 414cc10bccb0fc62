// Parse and write speed of the value tree against RapidJSON's DOM on the same
// bytes: a ~20 MB store-snapshot-like document of nested records.
//
//   cmake -B build/bench -DDRAVEL_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   build/bench/desktop/foundation/dravel-json/dravel-json-bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "dravel_json/json.hpp"

namespace {

using dravel_json::Value;

struct Rng {
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    std::uint64_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

std::string uuid(Rng& r)
{
    char buf[40];
    std::uint64_t a = r.next(), b = r.next();
    std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-a%03x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>(a & 0xFFFF), static_cast<unsigned>((a >> 16) & 0xFFF),
                  static_cast<unsigned>(b & 0xFFF), static_cast<unsigned long long>(b >> 16));
    return buf;
}

Value tagged(const char* kind)
{
    Value v;
    v.set("kind", Value::string(kind));
    return v;
}

Value clip(Rng& r, const std::string& id)
{
    Value c;
    c.set("id", Value::string(id));
    c.set("media", Value::string(uuid(r)));
    c.set("source", Value::string(uuid(r)));
    c.set("start_offset", Value::f64(r.unit() * 100));
    c.set("duration", Value::f64(r.unit() * 30));
    return c;
}

Value take(Rng& r, const std::string& id)
{
    Value t;
    t.set("id", Value::string(id));
    t.set("name", r.next() % 3 ? Value::string("Take " + std::to_string(r.next() % 100)) : Value());
    t.set("started_at", Value::f64(1.7e9 + r.unit() * 1e6));
    t.set("ended_at", Value::f64(1.7e9 + r.unit() * 1e6));
    Value clips;
    for (int i = 0; i < 4; ++i) {
        std::string cid = uuid(r);
        clips.set(cid, clip(r, cid));
    }
    t.set("clips", std::move(clips));
    return t;
}

Value segment(Rng& r, const std::string& id)
{
    Value kind = tagged(r.next() % 2 ? "VideoClip" : "AudioClip");
    kind.set("scene_id", Value::string(uuid(r)));
    kind.set("take_id", Value::string(uuid(r)));
    kind.set("clip_id", Value::string(uuid(r)));
    kind.set("clip_start", Value::f64(r.unit() * 10));
    kind.set("collapse_group_id", Value());
    kind.set("mirrored", Value::boolean(r.next() % 2 == 0));
    Value s;
    s.set("id", Value::string(id));
    s.set("start", Value::f64(r.unit() * 600));
    s.set("duration", Value::f64(r.unit() * 20));
    s.set("edited", Value::boolean(false));
    s.set("segment_order", Value::u64(r.next() % 1000));
    s.set("kind", std::move(kind));
    return s;
}

Value scene(Rng& r, const std::string& id)
{
    Value sc;
    sc.set("id", Value::string(id));
    sc.set("seq", Value::string("a" + std::to_string(r.next() % 100000)));
    sc.set("name", Value::string("Scene with a longer descriptive name \u00e9"));
    Value takes;
    for (int i = 0; i < 6; ++i) {
        std::string tid = uuid(r);
        takes.set(tid, take(r, tid));
    }
    sc.set("takes", std::move(takes));
    Value segments;
    for (int i = 0; i < 10; ++i) {
        std::string sid = uuid(r);
        segments.set(sid, segment(r, sid));
    }
    Value timeline;
    timeline.set("segments", std::move(segments));
    sc.set("timeline", std::move(timeline));
    Value script;
    Value content = Value::empty_array();
    for (int i = 0; i < 3; ++i) {
        Value para = tagged("Paragraph");
        para.set("text", Value::string("Some words of the script, line " + std::to_string(i) + ", with \"quotes\"\n"));
        content.push(std::move(para));
    }
    script.set("content", std::move(content));
    script.set("selection", Value());
    sc.set("script", std::move(script));
    return sc;
}

const std::string& document()
{
    static const std::string text = [] {
        Rng r;
        Value projects;
        std::string out;
        // Grow until the printed document reaches about 20 MB.
        for (int p = 0;; ++p) {
            Value project;
            std::string pid = uuid(r);
            project.set("id", Value::string(pid));
            project.set("name", Value::string("Project " + std::to_string(p)));
            Value scenes;
            for (int i = 0; i < 8; ++i) {
                std::string sid = uuid(r);
                scenes.set(sid, scene(r, sid));
            }
            project.set("scenes", std::move(scenes));
            project.set("active_tool", tagged("Edit"));
            project.set("timeline_selection", Value::empty_array());
            project.set("closing", Value::boolean(false));
            projects.set(pid, std::move(project));
            if (p % 8 == 7) {
                Value root;
                root.set("projects", projects);
                Value store;
                store.set("patch_sequence", Value::u64(4294967295u));
                store.set("root", std::move(root));
                out = dravel_json::write(store);
                if (out.size() >= 20u << 20) break;
            }
        }
        return out;
    }();
    return text;
}

void BM_DravelParse(benchmark::State& state)
{
    const std::string& text = document();
    for (auto _ : state) {
        auto v = dravel_json::parse(text, dravel_json::Road::Tree);
        if (!v) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_RapidJsonParse(benchmark::State& state)
{
    const std::string& text = document();
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(text.data(), text.size());
        if (d.HasParseError()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Both parsers on the same bytes, alternating inside one benchmark so that
// the machine's load weighs on both alike; prints both times and the ratio.
void BM_ParseSideBySide(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const std::string& text = document();
    double dravel = 0, rapid = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        {
            auto v = dravel_json::parse(text, dravel_json::Road::Tree);
            if (!v) state.SkipWithError("parse failed");
            benchmark::DoNotOptimize(v);
        }
        auto t1 = Clock::now();
        {
            rapidjson::Document d;
            d.Parse(text.data(), text.size());
            if (d.HasParseError()) state.SkipWithError("parse failed");
            benchmark::DoNotOptimize(d);
        }
        auto t2 = Clock::now();
        dravel += std::chrono::duration<double, std::milli>(t1 - t0).count();
        rapid += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["dravel_ms"] = dravel / n;
    state.counters["rapidjson_ms"] = rapid / n;
    state.counters["ratio"] = rapid > 0 ? dravel / rapid : 0;
}

void BM_DravelWrite(benchmark::State& state)
{
    const std::string& text = document();
    Value v = *dravel_json::parse(text, dravel_json::Road::Tree);
    std::size_t size = 0;
    for (auto _ : state) {
        std::string out = dravel_json::write(v);
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    if (size != text.size()) state.SkipWithError("written text differs in size");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_RapidJsonWrite(benchmark::State& state)
{
    const std::string& text = document();
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        d.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

} // namespace

BENCHMARK(BM_DravelParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSideBySide)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_DravelWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonWrite)->Unit(benchmark::kMillisecond);
