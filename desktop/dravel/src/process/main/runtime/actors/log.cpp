#include "process/main/runtime/actors/log.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include <dravel/runtime/generated/runtime_pages.hpp>
#include <dravel_json/codec.hpp>
#include <dravel_log/reader.hpp>

#include "util/paths.hpp"

namespace dravel::process::main::runtime::actors::log {

namespace {

namespace reader = dravel_log::reader;

ServiceAnswer failed(FailureKind kind, std::string message) { return ServiceFailure{kind, std::move(message)}; }

bool valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

dravel_error::Result<std::vector<reader::session::Session>> sessions(const LogActor::LogDir& log_dir)
{
    auto dir = log_dir();
    if (!dir) return dravel_error::fail(std::move(dir.error()));
    return reader::session::list_sessions(*dir);
}

ServiceAnswer list_log_sessions(const LogActor::LogDir& log_dir)
{
    auto listed = sessions(log_dir);
    if (!listed) return failed(FailureKind::Failed, listed.error().display());
    std::vector<LogSession> out;
    out.reserve(listed->size());
    for (const auto& s : *listed) {
        std::string path = s.path.string();
        if (!valid_utf8(path)) {
            return failed(FailureKind::Failed, "Failed to serialize log sessions: path is not valid UTF-8: " + s.id);
        }
        out.push_back(LogSession{s.id, s.timestamp.time_since_epoch().count(), std::move(path)});
    }
    return ServiceSuccess{"application/json", dravel_json::to_text(out)};
}

ServiceAnswer get_logs(const LogActor::LogDir& log_dir, const std::vector<std::string>& params)
{
    if (params.empty()) return failed(FailureKind::BadRequest, "Missing session id parameter");
    const std::string& id = params[0];
    auto listed = sessions(log_dir);
    if (!listed) return failed(FailureKind::Failed, listed.error().display());
    auto found = std::find_if(listed->begin(), listed->end(), [&](const auto& s) { return s.id == id; });
    if (found == listed->end()) return failed(FailureKind::NotFound, "Session not found: " + id);
    auto session = reader::session::Session::open(*found);
    if (!session) return failed(FailureKind::Failed, session.error().display());

    std::vector<LogEntry> entries;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        auto next = session->next_record();
        if (next.kind == reader::session::Next::Kind::Finished) break;
        if (next.kind == reader::session::Next::Kind::NothingYet) {
            // A file still being written: what is there now is the answer
            // once more than a second has gone by.
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(1)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        auto& r = next.record;
        for (const std::string* text : {r.name ? r.name.get() : nullptr, static_cast<const std::string*>(&r.args)}) {
            if (text && !valid_utf8(*text)) {
                return failed(FailureKind::Failed, "Failed to serialize log records: text is not valid UTF-8");
            }
        }
        entries.push_back(LogEntry{r.name ? *r.name : std::string(), r.pid, r.time, r.level, std::move(r.args)});
    }
    return ServiceSuccess{"application/json", dravel_json::to_text(entries)};
}

} // namespace

LogActor::LogActor() : log_dir_([] { return dravel::util::paths::log_dir(); }) {}

bool LogActor::handles(std::string_view name) const { return name == "get_logs" || name == "list_log_sessions"; }

ServiceAnswer LogActor::answer(std::string_view name, const std::vector<std::string>& params) const
{
    if (name == "list_log_sessions") return list_log_sessions(log_dir_);
    if (name == "get_logs") return get_logs(log_dir_, params);
    return failed(FailureKind::BadRequest, "Unhandled service request: " + std::string(name));
}

boost::asio::awaitable<ServiceAnswer> LogActor::handle(std::string name, std::vector<std::string> params) const
{
    co_return answer(name, params);
}

} // namespace dravel::process::main::runtime::actors::log
