#include <archive.h>
#include <archive_entry.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include <dravel_error/utf8.hpp>
#include <dravel_log/log.hpp>

#include "deepfilternet/inference.hpp"

namespace dravel_audio_filter_noise_cancelling::deepfilternet {

namespace {

constexpr const char* kTarget = "dravel_audio_filter_noise_cancelling::deepfilternet::inference";

std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// A quoted value: the text between the quotes with \\, \", \n, \t, \r, \0
// and \; \# \= \: understood.
dravel_error::Result<std::string> unquote(std::string_view v, std::size_t line)
{
    std::string out;
    const char quote = v.front();
    std::size_t i = 1;
    for (; i < v.size(); ++i) {
        char c = v[i];
        if (c == quote) break;
        if (c == '\\') {
            if (++i >= v.size()) break;
            switch (v[i]) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '0': out += '\0'; break;
            default: out += v[i]; break;
            }
            continue;
        }
        out += c;
    }
    if (i >= v.size()) return dravel_error::fail(fmt::format("Unterminated quoted value on line {}", line));
    if (!trim(v.substr(i + 1)).empty()) return dravel_error::fail(fmt::format("Text after a quoted value on line {}", line));
    return out;
}

} // namespace

const std::string* IniSection::get(std::string_view key) const
{
    for (const auto& [k, v] : entries) {
        if (k == key) return &v;
    }
    return nullptr;
}

const IniSection* IniDocument::section(std::string_view name) const
{
    for (const auto& s : sections) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

dravel_error::Result<IniDocument> parse_ini(std::string_view text)
{
    IniDocument doc;
    // Keys before any header belong to the unnamed section.
    doc.sections.push_back(IniSection{});
    std::size_t line_no = 0;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        ++line_no;
        line = trim(line);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos) return dravel_error::fail(fmt::format("Unclosed section header on line {}", line_no));
            std::string name(trim(line.substr(1, close - 1)));
            if (doc.section(name) == nullptr) doc.sections.push_back(IniSection{std::move(name), {}});
            else {
                // A repeated header continues its section.
                IniSection moved;
                for (auto it = doc.sections.begin(); it != doc.sections.end(); ++it) {
                    if (it->name == name) {
                        moved = std::move(*it);
                        doc.sections.erase(it);
                        break;
                    }
                }
                doc.sections.push_back(std::move(moved));
            }
            continue;
        }
        const std::size_t eq = line.find_first_of("=:");
        if (eq == std::string_view::npos) return dravel_error::fail(fmt::format("Expected a key and a value on line {}", line_no));
        std::string key(trim(line.substr(0, eq)));
        if (key.empty()) return dravel_error::fail(fmt::format("Empty key on line {}", line_no));
        std::string_view raw = trim(line.substr(eq + 1));
        std::string value;
        if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
            auto v = unquote(raw, line_no);
            if (!v) return dravel_error::Unexpected(std::move(v.error()));
            value = std::move(*v);
        } else {
            const std::size_t comment = raw.find_first_of(";#");
            value = std::string(trim(raw.substr(0, comment)));
        }
        auto& entries = doc.sections.back().entries;
        bool replaced = false;
        for (auto& [k, v] : entries) {
            if (k == key) {
                v = value;
                replaced = true;
            }
        }
        if (!replaced) entries.emplace_back(std::move(key), std::move(value));
    }
    return doc;
}

dravel_error::Result<DeepFilterModelFiles> read_model_archive(std::span<const std::uint8_t> bytes)
{
    std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
    if (!a) return dravel_error::fail("Could not extract models from tar file.");
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        // Bytes that are not a gzip-compressed tar fail here, before the first entry.
        return dravel_error::fail(dravel_error::Error(archive_error_string(a.get()) ? archive_error_string(a.get()) : "unknown")
                                      .context("Could not open model tar entry."));
    }
    DeepFilterModelFiles files;
    for (;;) {
        archive_entry* entry = nullptr;
        const int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
            const char* why = archive_error_string(a.get());
            return dravel_error::fail(dravel_error::Error(why ? why : "unknown").context("Could not open model tar entry."));
        }
        const char* raw_path = archive_entry_pathname(entry);
        if (raw_path == nullptr) return dravel_error::fail("Could not open model tar entry: the entry has no path");
        const std::string path(raw_path);
        const bool regular = archive_entry_filetype(entry) == AE_IFREG;

        auto read_all = [&](std::vector<std::uint8_t>& out) -> dravel_error::Result<void> {
            std::uint8_t chunk[65536];
            for (;;) {
                const la_ssize_t n = archive_read_data(a.get(), chunk, sizeof chunk);
                if (n < 0) {
                    const char* why = archive_error_string(a.get());
                    return dravel_error::fail(std::string("Failed to read model tar entry: ") + (why ? why : "unknown"));
                }
                if (n == 0) return {};
                out.insert(out.end(), chunk, chunk + n);
            }
        };

        std::vector<std::uint8_t>* model = nullptr;
        if (regular && path == "enc.onnx") model = &files.encoder_model;
        else if (regular && path == "erb_dec.onnx") model = &files.erb_decoder_model;
        else if (regular && path == "df_dec.onnx") model = &files.df_decoder_model;
        if (model != nullptr) {
            if (auto r = read_all(*model); !r) return dravel_error::Unexpected(std::move(r.error()));
            continue;
        }
        if (regular && (path == "config.ini" || path == "version.txt")) {
            std::vector<std::uint8_t> content;
            auto r = read_all(content);
            std::string text(content.begin(), content.end());
            if (path == "config.ini") {
                if (!r) return dravel_error::fail(r.error().context("Could not load config from tar file."));
                if (!dravel_error::valid_utf8(text)) {
                    return dravel_error::fail(dravel_error::Error("stream did not contain valid UTF-8")
                                                  .context("Could not load config from tar file."));
                }
                auto doc = parse_ini(text);
                if (!doc) return dravel_error::fail(doc.error().context("Could not load config from tar file."));
                files.config = std::move(*doc);
            } else {
                if (!r || !dravel_error::valid_utf8(text)) return dravel_error::fail("Could not read version.txt");
                DRAVEL_DEBUG(kTarget, "Loading model with id: {}", text);
            }
            continue;
        }
        DRAVEL_WARN(kTarget, "Found non-matching item in model tar file: {}", dravel_error::quoted(path));
        archive_read_data_skip(a.get());
    }
    return files;
}

float norm_alpha_from_tau(std::uint64_t sr, std::uint64_t hop_size, float tau)
{
    const float dt = static_cast<float>(hop_size) / static_cast<float>(sr);
    const float a = std::exp(-dt / tau);
    // Round to the fewest decimals (from 3) that keep it below 1; a factor of
    // 1 or more is refused by the caller before this runs.
    float r = 1.0f;
    for (std::uint32_t p = 3; p < 10; ++p) {
        std::uint64_t scale = 1;
        for (std::uint32_t i = 0; i < p; ++i) scale *= 10;
        const float s = static_cast<float>(scale);
        r = std::round(a * s) / s;
        if (r < 1.0f) return r;
    }
    return r;
}

} // namespace dravel_audio_filter_noise_cancelling::deepfilternet
