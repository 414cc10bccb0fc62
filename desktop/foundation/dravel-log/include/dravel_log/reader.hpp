#pragma once

// Reads sessions back: lists a log folder's sessions and a session's files,
// and merges the records of a session's files, oldest first, while following
// files whose writers still run.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <dravel_error/error.hpp>

namespace dravel_log::reader {

namespace input {

struct LogFile {
    std::filesystem::path path;
    // The file's name with its extension; shared by all records of the file.
    std::shared_ptr<const std::string> name;
};

struct InputRecord {
    std::shared_ptr<const std::string> name;  // log name from the file's header
    std::uint32_t pid = 0;
    std::int64_t time = 0;
    std::uint64_t level = 0;
    std::string args;
};

// The entries of `dir` whose extension is exactly "log", in listing order.
// A missing folder fails with "Log path does not exist".
dravel_error::Result<std::vector<LogFile>> list_log_files(const std::filesystem::path& dir);

// Whether a process with that id exists (an exited but unreaped process or a
// reused id counts as alive).
bool is_process_alive(std::uint32_t pid);

} // namespace input

namespace session {

class SessionReader;

struct Session {
    std::string id;
    std::filesystem::path path;
    std::chrono::sys_seconds timestamp;

    // Opens every log file of the session and starts following them. `live`
    // when a writer holds the session's lock at this moment.
    static dravel_error::Result<SessionReader> open(Session session);
};

// The sessions of a log folder, oldest first (stable for equal times); a
// missing folder lists as empty. Names that are not session ids are skipped
// with a warning.
dravel_error::Result<std::vector<Session>> list_sessions(const std::filesystem::path& log_dir);

// Whole seconds since the epoch as a UTC time, when representable (years
// -32767 to 32767).
std::optional<std::chrono::sys_seconds> utc_seconds(std::int64_t seconds);

struct Next {
    enum class Kind { Record, NothingYet, Finished };
    Kind kind = Kind::Finished;
    input::InputRecord record;  // set for Kind::Record
};

// An opened session. Copies share the same reading; the reading stops when
// the last copy is gone. next_record does not wait for new lines of a live
// file; it waits briefly (200 ms at most) only for files still reading what
// is already on disk, so those records come out in time order.
class SessionReader {
public:
    struct State;

    explicit SessionReader(std::shared_ptr<State> state) : state_(std::move(state)) {}

    Next next_record();
    const Session& session() const;
    bool live() const;

private:
    std::shared_ptr<State> state_;
};

} // namespace session

} // namespace dravel_log::reader
