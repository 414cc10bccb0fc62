#include "dravel_export_timeline/export.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>

#include <fmt/format.h>

#include <dravel_error/utf8.hpp>

namespace dravel_export_timeline {

namespace fcp7 {

using dravel_error::Result;
using dravel_error::fail;

namespace {

enum class MediaType { Video, Audio };

struct Fcp7File {
    std::string id, name, pathurl;
    std::uint32_t duration = 0;
};

struct Fcp7Link {
    std::string clip_ref;
    MediaType media_type;
};

struct Fcp7ClipItem {
    std::string id, name;
    Fcp7File file;
    std::vector<Fcp7Link> links;
    std::optional<std::string> link_group;
    std::uint32_t duration = 0, start = 0, end = 0, in = 0, out = 0;
};

struct Fcp7Track {
    std::vector<Fcp7ClipItem> clip_items;
};

struct Fcp7Sequence {
    std::string name;
    std::uint32_t duration = 0, width = 0, height = 0;
    std::vector<Fcp7Track> video_tracks, audio_tracks;
};

// Invalid UTF-8 sequences become U+FFFD, one per maximal invalid run start.
std::string lossy_utf8(std::string_view s)
{
    if (dravel_error::valid_utf8(s)) return std::string(s);
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len = 1;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        if (c < 0x80) {
            out += s[i++];
        } else if (i + len <= s.size() && dravel_error::valid_utf8(s.substr(i, len))) {
            out += s.substr(i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

bool needs_percent(unsigned char c)
{
    return c <= 0x1F || c == ' ' || c == '"' || c == '#' || c == '%' || c == '/' || c == '<' || c == '>' ||
           c == '?' || c == '`' || c == '{' || c == '}' || c >= 0x7F;
}

bool is_image(const std::filesystem::path& path)
{
    const std::string ext = path.extension().string();
    for (const char* e : {".png", ".jpg", ".gif", ".bmp", ".jpeg", ".tiff", ".webp"})
        if (ext == e) return true;
    return false;
}

class XmlWriter {
public:
    void open(std::string_view name, std::string_view attr_name = {}, std::string_view attr_value = {})
    {
        line_start();
        out_ += '<';
        out_ += name;
        if (!attr_name.empty()) out_ += fmt::format(" {}=\"{}\"", attr_name, escape(attr_value));
        out_ += '>';
        ++depth_;
    }
    void close(std::string_view name)
    {
        --depth_;
        line_start();
        out_ += fmt::format("</{}>", name);
    }
    void value(std::string_view name, std::string_view text)
    {
        line_start();
        out_ += fmt::format("<{}>{}</{}>", name, escape(text), name);
    }
    void value(std::string_view name, std::uint32_t n) { value(name, std::to_string(n)); }
    void value(std::string_view name, bool b) { value(name, std::string_view(b ? "true" : "false")); }
    void value(std::string_view name, const char* text) { value(name, std::string_view(text)); }
    std::string take() { return std::move(out_); }

private:
    void line_start()
    {
        if (!out_.empty()) out_ += '\n';
        out_.append(std::size_t(depth_) * 2, ' ');
    }
    std::string out_;
    int depth_ = 0;
};

void write_rate(XmlWriter& w, std::uint32_t rate)
{
    w.open("rate");
    w.value("timebase", rate);
    w.value("ntsc", false);
    w.close("rate");
}

void write_file_element(const Fcp7File& file, std::uint32_t rate, XmlWriter& w)
{
    w.open("file", "id", file.id);
    w.value("name", file.name);
    w.value("duration", file.duration);
    w.value("pathurl", file.pathurl);
    write_rate(w, rate);
    w.close("file");
}

void write_track(const Fcp7Track& track, MediaType type, std::uint32_t rate, XmlWriter& w)
{
    w.open("track");
    for (const auto& item : track.clip_items) {
        w.open("clipitem", "id", item.id);
        w.value("name", item.name);
        w.value("duration", item.duration);
        w.value("start", item.start);
        w.value("end", item.end);
        write_rate(w, rate);
        w.value("enabled", true);
        w.value("in", item.in);
        w.value("out", item.out);
        write_file_element(item.file, rate, w);
        if (type == MediaType::Audio) {
            w.open("sourcetrack");
            w.value("mediatype", "audio");
            w.value("trackindex", std::uint32_t{1});
            w.close("sourcetrack");
        }
        for (const auto& link : item.links) {
            w.open("link");
            w.value("linkclipref", link.clip_ref);
            w.value("mediatype", link.media_type == MediaType::Video ? "video" : "audio");
            w.close("link");
        }
        w.close("clipitem");
    }
    w.value("enabled", true);
    w.value("locked", false);
    w.close("track");
}

std::string write_document(const Fcp7Sequence& seq, std::uint32_t rate)
{
    XmlWriter w;
    w.open("xmeml", "version", "5");
    w.open("sequence");
    w.value("name", seq.name);
    w.value("duration", seq.duration);
    write_rate(w, rate);
    w.open("media");
    w.open("video");
    for (const auto& t : seq.video_tracks) write_track(t, MediaType::Video, rate, w);
    w.open("format");
    w.open("samplecharacteristics");
    w.value("width", seq.width);
    w.value("height", seq.height);
    w.value("pixelaspectratio", "square");
    write_rate(w, rate);
    w.close("samplecharacteristics");
    w.close("format");
    w.close("video");
    w.open("audio");
    for (const auto& t : seq.audio_tracks) write_track(t, MediaType::Audio, rate, w);
    w.close("audio");
    w.close("media");
    w.close("sequence");
    w.close("xmeml");
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n" + w.take();
}

Result<Fcp7ClipItem> clip_item(const ExportClip& c, bool video, Fcp7Context& cx)
{
    if (!c.path.has_filename()) return fail("Clip media has no file name");
    const std::string name = lossy_utf8(c.path.filename().native());
    auto url = file_url(c.path);
    if (!url) return fail("Failed to convert media path to URL: " + lossy_utf8(c.path.native()));
    const double r = cx.frame_rate();
    Fcp7ClipItem item;
    auto file_id = cx.unique_id(name);
    if (!file_id) return fail(file_id.error());
    item.file = {*file_id, name, *url, video && is_image(c.path) ? 1u : frames(r * c.media_duration)};
    auto id = cx.unique_id(name);
    if (!id) return fail(id.error());
    item.id = *id;
    item.name = name;
    item.link_group = c.link_group;
    item.duration = frames((c.end - c.start) * r);
    item.start = frames(c.start * r);
    item.end = frames(c.end * r);
    item.in = frames(c.source_start * r);
    item.out = frames((c.end - c.start + c.source_start) * r);
    return item;
}

} // namespace

RandomSource seeded_random(std::uint64_t seed)
{
    auto engine = std::make_shared<std::mt19937_64>(seed);
    return [engine] { return static_cast<std::uint32_t>(std::uniform_int_distribution<std::uint32_t>(0, 99999)(*engine)); };
}

Fcp7Context::Fcp7Context(std::uint32_t frame_rate, RandomSource random)
    : frame_rate_(frame_rate), random_(random ? std::move(random) : seeded_random(std::random_device{}()))
{
}

Result<std::string> Fcp7Context::unique_id(const std::string& base)
{
    if (used_ids_.insert(base).second) return base;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string candidate = base + "_" + std::to_string(random_() % 100000);
        if (used_ids_.insert(candidate).second) return candidate;
    }
    return fail("Failed to generate a unique ID for " + base);
}

std::uint32_t frames(double x)
{
    if (std::isnan(x)) return 0;
    const double r = std::round(x);
    if (r <= 0.0) return 0;
    if (r >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(r);
}

std::string escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

Result<std::string> file_url(const std::filesystem::path& path)
{
    if (!path.is_absolute()) return fail("path is not absolute");
    std::string url = "file://";
    for (const auto& part : path.relative_path()) {
        const std::string& s = part.native();
        if (s.empty() || s == ".") continue;
        if (!dravel_error::valid_utf8(s)) return fail("path is not valid UTF-8");
        url += '/';
        for (unsigned char c : s) {
            if (needs_percent(c)) url += fmt::format("%{:02X}", c);
            else url += static_cast<char>(c);
        }
    }
    if (url == "file://") url += '/';
    return url;
}

Result<std::string> document_text(const ExportTimeline& timeline, RandomSource random)
{
    Fcp7Context cx(timeline.frame_rate, std::move(random));
    Fcp7Sequence seq;
    seq.name = timeline.name;
    seq.width = timeline.width;
    seq.height = timeline.height;
    double last_end = 0.0;
    bool any = false;
    for (const auto& [tracks, out, video] :
         {std::tuple{&timeline.video_tracks, &seq.video_tracks, true}, {&timeline.audio_tracks, &seq.audio_tracks, false}}) {
        for (const auto& track : *tracks) {
            Fcp7Track t;
            for (const auto& clip : track.clips) {
                auto item = clip_item(clip, video, cx);
                if (!item) return fail(item.error());
                t.clip_items.push_back(std::move(*item));
                last_end = any ? std::max(last_end, clip.end) : clip.end;
                any = true;
            }
            out->push_back(std::move(t));
        }
    }
    // Links: every clip item of a group links to every member, itself included.
    std::map<std::string, std::vector<Fcp7Link>> groups;
    for (auto* tracks : {&seq.video_tracks, &seq.audio_tracks})
        for (const auto& t : *tracks)
            for (const auto& item : t.clip_items)
                if (item.link_group)
                    groups[*item.link_group].push_back(
                        {item.id, tracks == &seq.video_tracks ? MediaType::Video : MediaType::Audio});
    for (auto* tracks : {&seq.video_tracks, &seq.audio_tracks})
        for (auto& t : *tracks)
            for (auto& item : t.clip_items)
                if (item.link_group) item.links = groups[*item.link_group];
    seq.duration = any ? frames(last_end * timeline.frame_rate) : 0;
    return write_document(seq, timeline.frame_rate);
}

Result<void> export_to_file(ExportTimeline timeline, ExportOptions options, RandomSource random)
{
    auto text = document_text(timeline, std::move(random));
    if (!text) return fail(text.error());
    const auto& path = options.exported_project_path;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return fail(dravel_error::Error::from_errno(errno));
    const bool written = std::fwrite(text->data(), 1, text->size(), f) == text->size();
    const int write_errno = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        const int err = !written ? write_errno : errno;
        std::error_code ec;
        std::filesystem::remove(path, ec);  // no half document left for an editor to choke on
        return fail(dravel_error::Error::from_errno(err));
    }
    return {};
}

} // namespace fcp7

dravel_error::Result<void> export_to_file(ExportTimeline timeline, ExportOptions options)
{
    switch (options.format) {
    case ExportFormat::Fcp7: return fcp7::export_to_file(std::move(timeline), std::move(options));
    }
    return dravel_error::fail("Unsupported export format");
}

} // namespace dravel_export_timeline
