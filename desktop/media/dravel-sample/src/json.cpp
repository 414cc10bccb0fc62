// The packets' JSON form inside service messages. The wire records are
// generated from schema/sample.schema, so every road, error text and integer
// width follows the engine's reading rules; this file only moves values
// between the wire records and the types media code works with.
#include <utility>

#include <dravel_json/codec.hpp>

#include "dravel_sample/generated/sample.hpp"
#include "dravel_sample/sample.hpp"

namespace dravel_sample {

using dravel_error::Result;
using dravel_json::Value;

namespace {

// ---- to the wire ----

wire::Time to_wire(const Time& t) { return {t.value, t.timescale}; }

wire::SharedBufferRef to_wire(const SharedBufferRef& r)
{
    return {r.scope, {r.size}, {r.index}, r.version};
}

wire::VideoSampleFormat to_wire(VideoSampleFormat f)
{
    switch (f) {
    case VideoSampleFormat::BGRA: return wire::VideoSampleFormat::BGRA;
    case VideoSampleFormat::RGBA: return wire::VideoSampleFormat::RGBA;
    case VideoSampleFormat::NV12: return wire::VideoSampleFormat::NV12;
    }
    return wire::VideoSampleFormat::BGRA;
}

wire::VideoSamplePacket to_wire(const VideoSamplePacket& p)
{
    wire::VideoSamplePacket w;
    w.width = p.width;
    w.height = p.height;
    w.time = to_wire(p.time);
    if (const auto* owned = std::get_if<VideoSamplePacketOwned>(&p.data)) {
        wire::VideoSamplePacketData::Owned o;
        o.format = to_wire(owned->format);
        o.planes.reserve(owned->planes.size());
        for (const auto& plane : owned->planes) {
            wire::VideoSamplePacketOwnedDataPlane wp;
            wp.data.reserve(plane.data.size());
            for (std::byte b : plane.data) wp.data.push_back(static_cast<std::uint8_t>(b));
            wp.bytes_per_row = plane.bytes_per_row;
            o.planes.push_back(std::move(wp));
        }
        w.data = std::move(o);
    } else {
        const auto& shared = std::get<VideoSamplePacketShared>(p.data);
        wire::VideoSamplePacketData::Shared s;
        s.format = to_wire(shared.format);
        s.shared_ref = to_wire(shared.shared_ref);
        s.planes.reserve(shared.planes.size());
        for (const auto& plane : shared.planes) s.planes.push_back({plane.offset, plane.size, plane.bytes_per_row});
        w.data = std::move(s);
    }
    return w;
}

wire::AudioSamplePacket to_wire(const AudioSamplePacket& p)
{
    wire::AudioSamplePacket w;
    w.sample_rate = p.sample_rate;
    switch (p.channel_layout.kind) {
    case AudioSampleChannelLayout::Kind::Mono: w.channel_layout = wire::AudioSampleChannelLayout::Mono{}; break;
    case AudioSampleChannelLayout::Kind::Stereo: w.channel_layout = wire::AudioSampleChannelLayout::Stereo{}; break;
    case AudioSampleChannelLayout::Kind::Custom:
        w.channel_layout = wire::AudioSampleChannelLayout::Custom{p.channel_layout.custom_channels};
        break;
    }
    w.format = wire::AudioSampleFormat::PackedF32;
    w.time = to_wire(p.time);
    w.samples = p.samples;
    if (const auto* owned = std::get_if<std::vector<float>>(&p.data)) {
        w.data = wire::AudioSamplePacketData::Owned{*owned};
    } else {
        w.data = to_wire(std::get<SharedBufferRef>(p.data));
    }
    return w;
}

// ---- from the wire ----

Time from_wire(const wire::Time& t) { return Time{t.value, t.timescale}; }

SharedBufferRef from_wire(wire::SharedBufferRef&& r)
{
    return SharedBufferRef{std::move(r.scope), r.size.value, r.index.value, r.version};
}

VideoSampleFormat from_wire(wire::VideoSampleFormat f)
{
    switch (f) {
    case wire::VideoSampleFormat::BGRA: return VideoSampleFormat::BGRA;
    case wire::VideoSampleFormat::RGBA: return VideoSampleFormat::RGBA;
    case wire::VideoSampleFormat::NV12: return VideoSampleFormat::NV12;
    }
    return VideoSampleFormat::BGRA;
}

VideoSamplePacket from_wire(wire::VideoSamplePacket&& w)
{
    VideoSamplePacket p;
    p.width = w.width;
    p.height = w.height;
    p.time = from_wire(w.time);
    if (auto* owned = std::get_if<wire::VideoSamplePacketData::Owned>(&w.data.value)) {
        VideoSamplePacketOwned o;
        o.format = from_wire(owned->format);
        o.planes.reserve(owned->planes.size());
        for (auto& wp : owned->planes) {
            VideoSamplePacketOwnedDataPlane plane;
            plane.data.resize(wp.data.size());
            for (std::size_t i = 0; i < wp.data.size(); ++i) plane.data[i] = static_cast<std::byte>(wp.data[i]);
            plane.bytes_per_row = wp.bytes_per_row;
            o.planes.push_back(std::move(plane));
        }
        p.data = std::move(o);
    } else {
        auto& shared = std::get<wire::VideoSamplePacketData::Shared>(w.data.value);
        VideoSamplePacketShared s;
        s.format = from_wire(shared.format);
        s.shared_ref = from_wire(std::move(shared.shared_ref));
        s.planes.reserve(shared.planes.size());
        for (const auto& wp : shared.planes) s.planes.push_back({wp.offset, wp.size, wp.bytes_per_row});
        p.data = std::move(s);
    }
    return p;
}

AudioSamplePacket from_wire(wire::AudioSamplePacket&& w)
{
    AudioSamplePacket p;
    p.sample_rate = w.sample_rate;
    if (std::holds_alternative<wire::AudioSampleChannelLayout::Mono>(w.channel_layout.value)) {
        p.channel_layout = AudioSampleChannelLayout::mono();
    } else if (std::holds_alternative<wire::AudioSampleChannelLayout::Stereo>(w.channel_layout.value)) {
        p.channel_layout = AudioSampleChannelLayout::stereo();
    } else {
        p.channel_layout =
            AudioSampleChannelLayout::custom(std::get<wire::AudioSampleChannelLayout::Custom>(w.channel_layout.value).value);
    }
    p.format = AudioSampleFormat::PackedF32;
    p.time = from_wire(w.time);
    p.samples = w.samples;
    if (auto* owned = std::get_if<wire::AudioSamplePacketData::Owned>(&w.data.value)) {
        p.data = std::move(owned->value);
    } else {
        p.data = from_wire(std::move(std::get<wire::SharedBufferRef>(w.data.value)));
    }
    return p;
}

template <class Packet, class Wire>
Result<Packet> read_packet(const Value& value)
{
    auto w = dravel_json::from_value<Wire>(value);
    if (!w) return dravel_error::fail(w.error());
    return from_wire(std::move(*w));
}

} // namespace

Value to_json(const VideoSamplePacket& packet) { return dravel_json::to_value(to_wire(packet)); }
Value to_json(const AudioSamplePacket& packet) { return dravel_json::to_value(to_wire(packet)); }

Result<VideoSamplePacket> video_packet_from_json(const Value& value)
{
    return read_packet<VideoSamplePacket, wire::VideoSamplePacket>(value);
}

Result<AudioSamplePacket> audio_packet_from_json(const Value& value)
{
    return read_packet<AudioSamplePacket, wire::AudioSamplePacket>(value);
}

// ---- the set that lets other schemas name the packets as extern types ----

bool read_json(const Value& v, dravel_json::ReadCx& cx, VideoSamplePacket& out)
{
    wire::VideoSamplePacket w;
    if (!read_json(v, cx, w)) return false;
    out = from_wire(std::move(w));
    return true;
}

bool read_json(const Value& v, dravel_json::ReadCx& cx, AudioSamplePacket& out)
{
    wire::AudioSamplePacket w;
    if (!read_json(v, cx, w)) return false;
    out = from_wire(std::move(w));
    return true;
}

void write_json(Value& out, const VideoSamplePacket& v) { write_json(out, to_wire(v)); }
void write_json(Value& out, const AudioSamplePacket& v) { write_json(out, to_wire(v)); }
void write_json(dravel_json::TextWriter& w, const VideoSamplePacket& v) { write_json(w, to_wire(v)); }
void write_json(dravel_json::TextWriter& w, const AudioSamplePacket& v) { write_json(w, to_wire(v)); }
void debug_text(std::string& out, const VideoSamplePacket& v) { debug_text(out, to_wire(v)); }
void debug_text(std::string& out, const AudioSamplePacket& v) { debug_text(out, to_wire(v)); }

} // namespace dravel_sample
