// The packets' JSON form inside service messages: records as objects,
// unit variants as strings, variants with content as one-member objects,
// byte and float lists as arrays.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "dravel_sample/sample.hpp"

namespace dravel_sample {

using dravel_error::Result;
using dravel_json::Value;

namespace {

Value time_json(const Time& t)
{
    Value v = Value::empty_object();
    v.set("value", Value::i64(t.value));
    v.set("timescale", Value::i64(t.timescale));
    return v;
}

Value ref_json(const SharedBufferRef& r)
{
    Value v = Value::empty_object();
    v.set("scope", Value::string(r.scope));
    v.set("size", Value::u64(r.size));
    v.set("index", Value::u64(r.index));
    v.set("version", Value::u64(r.version));
    return v;
}

Value tagged(std::string_view name, Value content)
{
    Value v = Value::empty_object();
    v.set(name, std::move(content));
    return v;
}

// ---- reading ----

Result<const Value*> member(const Value& obj, std::string_view key)
{
    if (!obj.is_object()) return dravel_error::fail("invalid type: expected a map");
    const Value* v = obj.find(key);
    if (!v) return dravel_error::fail(fmt::format("missing field `{}`", key));
    return v;
}

Result<std::uint64_t> read_u64(const Value& obj, std::string_view key, std::uint64_t max)
{
    auto v = member(obj, key);
    if (!v) return dravel_error::fail(v.error());
    if ((*v)->kind() != dravel_json::Kind::U64 || (*v)->as_u64() > max) {
        return dravel_error::fail(fmt::format("invalid value for `{}`", key));
    }
    return (*v)->as_u64();
}

Result<std::int64_t> read_i64(const Value& obj, std::string_view key, std::int64_t min, std::int64_t max)
{
    auto v = member(obj, key);
    if (!v) return dravel_error::fail(v.error());
    const auto kind = (*v)->kind();
    if (kind == dravel_json::Kind::U64 && (*v)->as_u64() <= static_cast<std::uint64_t>(max)) {
        return static_cast<std::int64_t>((*v)->as_u64());
    }
    if (kind == dravel_json::Kind::I64 && (*v)->as_i64() >= min && (*v)->as_i64() <= max) return (*v)->as_i64();
    return dravel_error::fail(fmt::format("invalid value for `{}`", key));
}

#define TRY(var, expr)                                             \
    auto var##_r = (expr);                                         \
    if (!var##_r) return dravel_error::fail(var##_r.error());      \
    auto var = std::move(*var##_r)

Result<Time> read_time(const Value& obj, std::string_view key)
{
    TRY(t, member(obj, key));
    TRY(value, read_i64(*t, "value", std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max()));
    TRY(scale, read_i64(*t, "timescale", std::numeric_limits<std::int32_t>::min(),
                        std::numeric_limits<std::int32_t>::max()));
    return Time{value, static_cast<std::int32_t>(scale)};
}

Result<SharedBufferRef> read_ref(const Value& v)
{
    TRY(scope, member(v, "scope"));
    if (!scope->is_string()) return dravel_error::fail("invalid value for `scope`");
    TRY(size, read_u64(v, "size", UINT64_MAX));
    TRY(index, read_u64(v, "index", UINT64_MAX));
    TRY(version, read_u64(v, "version", UINT32_MAX));
    return SharedBufferRef{scope->as_string(), size, index, static_cast<std::uint32_t>(version)};
}

Result<VideoSampleFormat> read_format(const Value& obj)
{
    TRY(f, member(obj, "format"));
    if (f->is_string()) {
        const auto& s = f->as_string();
        if (s == "BGRA") return VideoSampleFormat::BGRA;
        if (s == "RGBA") return VideoSampleFormat::RGBA;
        if (s == "NV12") return VideoSampleFormat::NV12;
    }
    return dravel_error::fail("unknown variant, expected one of `BGRA`, `RGBA`, `NV12`");
}

Result<const Value*> single_variant(const Value& v, std::string& name)
{
    if (!v.is_object() || v.object().size() != 1) return dravel_error::fail("expected map with a single key");
    name = v.object()[0].key;
    return &v.object()[0].value;
}

} // namespace

Value to_json(const VideoSamplePacket& p)
{
    Value data;
    if (const auto* owned = std::get_if<VideoSamplePacketOwned>(&p.data)) {
        Value planes = Value::empty_array();
        for (const auto& plane : owned->planes) {
            Value bytes = Value::empty_array();
            bytes.array().reserve(plane.data.size());
            for (std::byte b : plane.data) bytes.push(Value::u64(static_cast<std::uint8_t>(b)));
            Value pv = Value::empty_object();
            pv.set("data", std::move(bytes));
            pv.set("bytes_per_row", Value::u64(plane.bytes_per_row));
            planes.push(std::move(pv));
        }
        Value content = Value::empty_object();
        content.set("format", Value::string(std::string(debug_text(owned->format))));
        content.set("planes", std::move(planes));
        data = tagged("Owned", std::move(content));
    } else {
        const auto& shared = std::get<VideoSamplePacketShared>(p.data);
        Value planes = Value::empty_array();
        for (const auto& plane : shared.planes) {
            Value pv = Value::empty_object();
            pv.set("offset", Value::u64(plane.offset));
            pv.set("size", Value::u64(plane.size));
            pv.set("bytes_per_row", Value::u64(plane.bytes_per_row));
            planes.push(std::move(pv));
        }
        Value content = Value::empty_object();
        content.set("format", Value::string(std::string(debug_text(shared.format))));
        content.set("shared_ref", ref_json(shared.shared_ref));
        content.set("planes", std::move(planes));
        data = tagged("Shared", std::move(content));
    }
    Value v = Value::empty_object();
    v.set("width", Value::u64(p.width));
    v.set("height", Value::u64(p.height));
    v.set("time", time_json(p.time));
    v.set("data", std::move(data));
    return v;
}

Result<VideoSamplePacket> video_packet_from_json(const Value& v)
{
    VideoSamplePacket p;
    TRY(width, read_u64(v, "width", UINT32_MAX));
    TRY(height, read_u64(v, "height", UINT32_MAX));
    TRY(time, read_time(v, "time"));
    TRY(data, member(v, "data"));
    p.width = static_cast<std::uint32_t>(width);
    p.height = static_cast<std::uint32_t>(height);
    p.time = time;
    std::string name;
    TRY(content, single_variant(*data, name));
    TRY(format, read_format(*content));
    TRY(planes, member(*content, "planes"));
    if (!planes->is_array()) return dravel_error::fail("invalid value for `planes`");
    if (name == "Owned") {
        VideoSamplePacketOwned owned{format, {}};
        for (const auto& pv : planes->array()) {
            TRY(bytes, member(pv, "data"));
            TRY(bpr, read_u64(pv, "bytes_per_row", UINT32_MAX));
            if (!bytes->is_array()) return dravel_error::fail("invalid value for `data`");
            VideoSamplePacketOwnedDataPlane plane{{}, static_cast<std::uint32_t>(bpr)};
            plane.data.reserve(bytes->array().size());
            for (const auto& b : bytes->array()) {
                if (b.kind() != dravel_json::Kind::U64 || b.as_u64() > 255) {
                    return dravel_error::fail("invalid value in `data`");
                }
                plane.data.push_back(static_cast<std::byte>(b.as_u64()));
            }
            owned.planes.push_back(std::move(plane));
        }
        p.data = std::move(owned);
    } else if (name == "Shared") {
        TRY(ref_v, member(*content, "shared_ref"));
        TRY(ref, read_ref(*ref_v));
        VideoSamplePacketShared shared{format, std::move(ref), {}};
        for (const auto& pv : planes->array()) {
            TRY(offset, read_u64(pv, "offset", UINT32_MAX));
            TRY(size, read_u64(pv, "size", UINT32_MAX));
            TRY(bpr, read_u64(pv, "bytes_per_row", UINT32_MAX));
            shared.planes.push_back({static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size),
                                     static_cast<std::uint32_t>(bpr)});
        }
        p.data = std::move(shared);
    } else {
        return dravel_error::fail(fmt::format("unknown variant `{}`, expected one of `Owned`, `Shared`", name));
    }
    return p;
}

Value to_json(const AudioSamplePacket& p)
{
    Value layout;
    switch (p.channel_layout.kind) {
    case AudioSampleChannelLayout::Kind::Mono: layout = Value::string("Mono"); break;
    case AudioSampleChannelLayout::Kind::Stereo: layout = Value::string("Stereo"); break;
    case AudioSampleChannelLayout::Kind::Custom: layout = tagged("Custom", Value::u64(p.channel_layout.custom_channels)); break;
    }
    Value data;
    if (const auto* owned = std::get_if<std::vector<float>>(&p.data)) {
        Value list = Value::empty_array();
        list.array().reserve(owned->size());
        for (float f : *owned) list.push(std::isfinite(f) ? Value::f64(f) : Value());
        data = tagged("Owned", std::move(list));
    } else {
        data = tagged("Shared", ref_json(std::get<SharedBufferRef>(p.data)));
    }
    Value v = Value::empty_object();
    v.set("sample_rate", Value::u64(p.sample_rate));
    v.set("channel_layout", std::move(layout));
    v.set("format", Value::string("PackedF32"));
    v.set("time", time_json(p.time));
    v.set("samples", Value::u64(p.samples));
    v.set("data", std::move(data));
    return v;
}

Result<AudioSamplePacket> audio_packet_from_json(const Value& v)
{
    AudioSamplePacket p;
    TRY(rate, read_u64(v, "sample_rate", UINT32_MAX));
    TRY(layout, member(v, "channel_layout"));
    TRY(format, member(v, "format"));
    TRY(time, read_time(v, "time"));
    TRY(samples, read_u64(v, "samples", UINT64_MAX));
    TRY(data, member(v, "data"));
    p.sample_rate = static_cast<std::uint32_t>(rate);
    p.time = time;
    p.samples = samples;
    if (!format->is_string() || format->as_string() != "PackedF32") {
        return dravel_error::fail("unknown variant, expected `PackedF32`");
    }
    if (layout->is_string() && layout->as_string() == "Mono") {
        p.channel_layout = AudioSampleChannelLayout::mono();
    } else if (layout->is_string() && layout->as_string() == "Stereo") {
        p.channel_layout = AudioSampleChannelLayout::stereo();
    } else {
        std::string name;
        TRY(n, single_variant(*layout, name));
        if (name != "Custom" || n->kind() != dravel_json::Kind::U64 || n->as_u64() > UINT32_MAX) {
            return dravel_error::fail("unknown variant, expected one of `Mono`, `Stereo`, `Custom`");
        }
        p.channel_layout = AudioSampleChannelLayout::custom(static_cast<std::uint32_t>(n->as_u64()));
    }
    std::string name;
    TRY(content, single_variant(*data, name));
    if (name == "Owned") {
        if (!content->is_array()) return dravel_error::fail("invalid value for `Owned`");
        std::vector<float> floats;
        floats.reserve(content->array().size());
        for (const auto& f : content->array()) {
            if (f.is_null()) {
                floats.push_back(std::numeric_limits<float>::quiet_NaN());
            } else if (f.is_number()) {
                floats.push_back(static_cast<float>(f.as_f64()));
            } else {
                return dravel_error::fail("invalid value in `Owned`");
            }
        }
        p.data = std::move(floats);
    } else if (name == "Shared") {
        TRY(ref, read_ref(*content));
        p.data = std::move(ref);
    } else {
        return dravel_error::fail(fmt::format("unknown variant `{}`, expected one of `Owned`, `Shared`", name));
    }
    return p;
}

} // namespace dravel_sample
