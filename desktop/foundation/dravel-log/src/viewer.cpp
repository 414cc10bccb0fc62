#include "dravel_log/viewer.hpp"

#include <mutex>
#include <thread>

#include <dravel_error/fatal.hpp>
#include <fmt/format.h>

#include "dravel_log/reader.hpp"

namespace dravel_log::viewer {

namespace {
using reader::session::Next;
using reader::session::Session;
using reader::session::SessionReader;

constexpr auto kIdlePause = std::chrono::milliseconds(50);
constexpr auto kWatchPeriod = std::chrono::milliseconds(500);

[[noreturn]] void fatal_with(std::string_view message, const dravel_error::Error& cause)
{
    dravel_error::fatal(fmt::format("{}: {}", message, cause.chain_text()));
}

// What the printing loop and the watcher share. Locks are taken in the order
// known, then current; the printing loop takes only `current` (and `output`).
struct Shared {
    std::mutex known_mutex;
    std::vector<Session> known;
    std::mutex current_mutex;
    std::optional<SessionReader> current;
    std::mutex output_mutex;
    logger::terminal::Stream* out = nullptr;
    const std::atomic<bool>* stop = nullptr;

    bool stopped() const { return stop != nullptr && stop->load(); }
};

Level shown_level(std::uint64_t level)
{
    if (level >= 2 && level <= 5) return static_cast<Level>(level);
    return Level::Error;
}

const Session* newest(const std::vector<Session>& sessions)
{
    // The latest start time; among equals the one listed last.
    const Session* best = nullptr;
    for (const auto& s : sessions) {
        if (best == nullptr || s.timestamp >= best->timestamp) best = &s;
    }
    return best;
}

void watch_sessions(const std::filesystem::path& log_dir, const std::shared_ptr<Shared>& shared)
{
    while (!shared->stopped()) {
        for (auto waited = std::chrono::milliseconds(0); waited < kWatchPeriod && !shared->stopped();
             waited += kIdlePause)
            std::this_thread::sleep_for(kIdlePause);
        if (shared->stopped()) return;

        auto listing = reader::session::list_sessions(log_dir);
        if (!listing) fatal_with("Failed to list sessions", listing.error());
        const Session* latest = newest(*listing);
        if (latest == nullptr) continue;

        std::lock_guard known_lock(shared->known_mutex);
        bool seen = std::any_of(shared->known.begin(), shared->known.end(),
                                [&](const Session& s) { return s.id == latest->id; });
        if (seen) continue;

        Session chosen = *latest;
        shared->known = *listing;
        {
            std::lock_guard out_lock(shared->output_mutex);
            shared->out->write(fmt::format("\n\nDETECTED NEW SESSION: {}, SWITCHING TO IT\n\n\n", chosen.id));
            shared->out->flush();
        }
        auto opened = Session::open(std::move(chosen));
        if (!opened) fatal_with("Failed to open session", opened.error());
        std::lock_guard current_lock(shared->current_mutex);
        shared->current = std::move(*opened);  // the old reader closes here
    }
}

void print_record(Shared& shared, const reader::input::InputRecord& record)
{
    std::lock_guard lock(shared.output_mutex);
    logger::terminal::write_line(*shared.out, logger::terminal::record_time_text(record.time),
                                 shown_level(record.level), record.name ? *record.name : std::string(), record.pid,
                                 record.args);
}
} // namespace

std::string session_time_text(std::chrono::sys_seconds t)
{
    auto day = std::chrono::floor<std::chrono::days>(t);
    std::chrono::year_month_day ymd(day);
    std::chrono::hh_mm_ss hms(t - day);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                       hms.minutes().count(), hms.seconds().count());
}

int run(const ViewerArgs& args)
{
    auto out = logger::terminal::stdout_stream();
    return run(args, *out, nullptr);
}

int run(const ViewerArgs& args, logger::terminal::Stream& out, const std::atomic<bool>* stop)
{
    if (!args.default_log_dir) dravel_error::fatal("Failed to obtain log directory");
    auto default_dir = args.default_log_dir();
    if (!default_dir) fatal_with("Failed to obtain log directory", default_dir.error());
    std::filesystem::path log_dir = args.override_log_path ? std::filesystem::path(*args.override_log_path)
                                                           : *default_dir;

    auto listing = reader::session::list_sessions(log_dir);
    if (!listing) fatal_with("Failed to list sessions", listing.error());

    if (listing->empty()) {
        out.write("No sessions found\n");
        out.flush();
        return 0;
    }

    if (args.list) {
        out.write("Sessions:\n");
        for (const auto& s : *listing) out.write(fmt::format(" - {} ({})\n", s.id, session_time_text(s.timestamp)));
        out.flush();
        return 0;
    }

    const std::string wanted = args.session ? *args.session : listing->back().id;
    auto found = std::find_if(listing->begin(), listing->end(), [&](const Session& s) { return s.id == wanted; });
    if (found == listing->end()) dravel_error::fatal("No session found with the given id");

    auto shared = std::make_shared<Shared>();
    shared->out = &out;
    shared->stop = stop;
    shared->known = *listing;
    auto opened = Session::open(*found);
    if (!opened) fatal_with("Failed to open session", opened.error());
    shared->current = std::move(*opened);

    std::thread watcher;
    if (args.watch) {
        watcher = dravel_error::spawn_thread("log-watcher",
                                             [log_dir, shared] { watch_sessions(log_dir, shared); });
    }

    int code = 0;
    while (!shared->stopped()) {
        Next next;
        {
            std::lock_guard lock(shared->current_mutex);
            next = shared->current->next_record();
        }
        if (next.kind == Next::Kind::Record) {
            print_record(*shared, next.record);
            continue;
        }
        if (next.kind == Next::Kind::Finished && !args.watch) break;
        // Nothing at hand (or, while watching, a finished session): pause
        // instead of spinning until a record or a new session arrives.
        std::this_thread::sleep_for(kIdlePause);
    }

    if (watcher.joinable()) {
        // Only reached when stopped from outside; the watcher sees the flag.
        watcher.join();
    }
    return code;
}

} // namespace dravel_log::viewer
