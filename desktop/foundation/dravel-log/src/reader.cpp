#include "dravel_log/reader.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>

#include <dravel_error/fatal.hpp>

#include "dravel_log/directory_lock.hpp"
#include "dravel_log/log.hpp"
#include "dravel_log/records.hpp"
#include "session_id.hpp"

namespace dravel_log::reader {

namespace input {

namespace {
constexpr std::size_t kQueueCapacity = 20;
constexpr auto kFollowPause = std::chrono::milliseconds(100);
// Far above any record this system writes; a line beyond it is not read.
constexpr std::size_t kMaxLineBytes = 16u << 20;

// One file's bounded queue: the file's reading thread sends, the reader takes
// without waiting.
class Queue {
public:
    enum class Take { Got, Empty, Closed };

    // Waits for room; false when the receiving side is gone.
    bool send(InputRecord record)
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return items_.size() < kQueueCapacity || receiver_gone_; });
        if (receiver_gone_) return false;
        items_.push_back(std::move(record));
        cv_.notify_all();
        return true;
    }

    // Takes a record. While the file is still being read up to its end, waits
    // (at most until `deadline`) for its next record, so records already on
    // disk are merged in time order; a file idling at its end is not waited for.
    Take take(InputRecord& out, std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(mutex_);
        cv_.wait_until(lock, deadline, [&] { return !items_.empty() || sender_done_ || idle_; });
        if (!items_.empty()) {
            out = std::move(items_.front());
            items_.pop_front();
            cv_.notify_all();
            return Take::Got;
        }
        return sender_done_ ? Take::Closed : Take::Empty;
    }

    // Sleeps up to `pause`; true when the receiving side went away meanwhile.
    bool pause_unless_gone(std::chrono::milliseconds pause)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, pause, [&] { return receiver_gone_; });
    }

    // The reading thread has reached the end of its file and waits for more.
    void set_idle(bool idle)
    {
        std::lock_guard lock(mutex_);
        idle_ = idle;
        cv_.notify_all();
    }

    void close_sender()
    {
        std::lock_guard lock(mutex_);
        sender_done_ = true;
        cv_.notify_all();
    }

    void close_receiver()
    {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        items_.clear();
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<InputRecord> items_;
    bool sender_done_ = false;
    bool receiver_gone_ = false;
    bool idle_ = false;
};

// Reads a file line by line and picks up bytes appended after it reached the
// end. Each byte is looked at once when searching for line feeds, and a line
// longer than kMaxLineBytes is never held: its bytes are dropped up to the
// next line feed and it comes out as TooLong.
class LineReader {
public:
    enum class Status { Line, End, Error, TooLong };

    explicit LineReader(int fd) : fd_(fd) {}
    LineReader(LineReader&& other) noexcept
        : fd_(other.fd_), data_(std::move(other.data_)), start_(other.start_), scanned_(other.scanned_),
          dropping_(other.dropping_)
    {
        other.fd_ = -1;
    }
    LineReader(const LineReader&) = delete;
    ~LineReader()
    {
        if (fd_ >= 0) ::close(fd_);
    }

    // `hold_partial`: bytes after the last line feed belong to a line still
    // being written; keep them for later instead of handing them out.
    Status next(std::string& line, bool hold_partial, int& error)
    {
        for (;;) {
            const auto newline = data_.find('\n', scanned_);
            if (newline != std::string::npos) {
                const std::size_t begin = start_;
                start_ = scanned_ = newline + 1;
                if (dropping_ || newline - begin > kMaxLineBytes) {
                    dropping_ = false;
                    return Status::TooLong;
                }
                std::size_t end = newline;
                if (end > begin && data_[end - 1] == '\r') --end;
                line.assign(data_, begin, end - begin);
                return Status::Line;
            }
            scanned_ = data_.size();
            if (data_.size() - start_ > kMaxLineBytes) {
                dropping_ = true;
                start_ = scanned_ = data_.size();
            }
            if (start_ > 0) {
                data_.erase(0, start_);
                scanned_ -= start_;
                start_ = 0;
            }
            char buffer[kReadBytes];
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                return Status::Error;
            }
            if (n == 0) {
                if (dropping_) {
                    if (hold_partial) return Status::End;
                    dropping_ = false;
                    return Status::TooLong;
                }
                if (data_.empty() || hold_partial) return Status::End;
                line = std::move(data_);
                data_.clear();
                scanned_ = 0;
                return Status::Line;
            }
            data_.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    static constexpr std::size_t kReadBytes = 64 * 1024;
    int fd_;
    std::string data_;
    std::size_t start_ = 0;    // where the current line begins in data_
    std::size_t scanned_ = 0;  // data_ before this holds no line feed of the current line
    bool dropping_ = false;    // inside a line that was too long
};

void read_log_records(LineReader reader, std::shared_ptr<const std::string> name, std::uint32_t pid,
                      std::shared_ptr<Queue> queue, bool live)
{
    std::string line;
    // While the writer runs, a line without its line feed is still being
    // written: it is held back rather than read as a broken record.
    bool writer_running = live;
    bool idle = false;
    for (;;) {
        int error = 0;
        auto status = reader.next(line, writer_running, error);
        if (status == LineReader::Status::Error) {
            DRAVEL_ERROR("dravel_log::reader::input", "Failed to read record from log file: {}",
                         dravel_error::Error::from_errno(error).display());
            break;
        }
        if (status == LineReader::Status::TooLong) {
            // One bad line (a peer's huge request, say) costs only itself.
            DRAVEL_ERROR("dravel_log::reader::input",
                         "Failed to read record from log file: line longer than {} bytes, skipped", kMaxLineBytes);
            continue;
        }
        if (status == LineReader::Status::End) {
            if (writer_running && is_process_alive(pid)) {
                if (!idle) queue->set_idle(idle = true);
                if (queue->pause_unless_gone(kFollowPause)) break;
                continue;
            }
            if (writer_running) {
                // The writer is gone: one more pass hands out what it left.
                writer_running = false;
                continue;
            }
            break;
        }
        if (idle) queue->set_idle(idle = false);
        auto record = read_log_record(line);
        if (!record) {
            DRAVEL_ERROR("dravel_log::reader::input", "Failed to read record from log file: {}",
                         record.error().chain_text());
            break;
        }
        if (!queue->send(InputRecord{name, pid, record->time, record->level, std::move(record->args)})) break;
    }
    queue->close_sender();
}

} // namespace

// One open log file of a reader and its reading thread. Dropping it closes
// the queue, which ends the thread, and waits for that.
class LogInput {
public:
    static dravel_error::Result<std::unique_ptr<LogInput>> open(const LogFile& file, bool live);

    ~LogInput()
    {
        queue_->close_receiver();
        if (thread_.joinable()) thread_.join();
    }

    const LogHeader& header() const { return header_; }
    const std::shared_ptr<const std::string>& name() const { return name_; }
    Queue& queue() { return *queue_; }

private:
    LogInput(LogHeader header, std::shared_ptr<const std::string> name)
        : header_(std::move(header)), name_(std::move(name)), queue_(std::make_shared<Queue>())
    {
    }

    LogHeader header_;
    std::shared_ptr<const std::string> name_;
    std::shared_ptr<Queue> queue_;
    std::thread thread_;
};

dravel_error::Result<std::unique_ptr<LogInput>> LogInput::open(const LogFile& file, bool live)
{
    // Without blocking: a FIFO in a session folder would hang the open. Only
    // a regular file is read; a device (a link to /dev/zero) never ends.
    int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return dravel_error::fail(
            dravel_error::Error::from_errno(errno, "Failed to open log file " + dravel_error::quoted_path(file.path)));
    }
    LineReader reader(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return dravel_error::fail(
            dravel_error::Error::from_errno(errno, "Failed to open log file " + dravel_error::quoted_path(file.path)));
    }
    if (!S_ISREG(st.st_mode)) {
        return dravel_error::fail(dravel_error::Error("not a regular file")
                                      .context("Failed to open log file " + dravel_error::quoted_path(file.path)));
    }
    std::string line;
    int error = 0;
    // The header is never held back: a file without one cannot be opened.
    auto status = reader.next(line, false, error);
    if (status == LineReader::Status::Error)
        return dravel_error::fail(dravel_error::Error::from_errno(error, "Failed to read header"));
    if (status == LineReader::Status::End || status == LineReader::Status::TooLong)
        return dravel_error::fail("Failed to read header");
    auto header = read_log_header(line);
    if (!header) return dravel_error::fail(header.error());

    std::unique_ptr<LogInput> input(new LogInput(*header, file.name));
    auto shared_name = std::make_shared<const std::string>(header->name);
    input->thread_ = std::thread(read_log_records, std::move(reader), std::move(shared_name), header->pid,
                                 input->queue_, live);
    return input;
}

dravel_error::Result<std::vector<LogFile>> list_log_files(const std::filesystem::path& dir)
{
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::status(dir, ec)))
        return dravel_error::fail("Log path does not exist");
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return dravel_error::fail(dravel_error::Error::from_error_code(ec, "Failed to read log session directory"));
    std::vector<LogFile> files;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "log") != 0) continue;
        files.push_back(LogFile{it->path(), std::make_shared<const std::string>(std::move(name))});
    }
    if (ec) return dravel_error::fail(dravel_error::Error::from_error_code(ec, "Failed to read log session directory"));
    return files;
}

bool is_process_alive(std::uint32_t pid)
{
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
    // EPERM: the process exists but belongs to someone else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace input

namespace session {

namespace {
using namespace std::chrono;
// How long one next_record may wait for files still reading what is already
// on disk; only a file stuck on slow storage makes a call take this long.
constexpr auto kCatchUpWait = milliseconds(200);
constexpr auto kFirstDay = sys_days(year(-32767) / January / 1);
constexpr auto kLastDay = sys_days(year(32767) / December / 31);
} // namespace

std::optional<sys_seconds> utc_seconds(std::int64_t seconds)
{
    std::int64_t day = seconds / 86400;
    if (seconds % 86400 < 0) --day;
    if (day < kFirstDay.time_since_epoch().count() || day > kLastDay.time_since_epoch().count()) return std::nullopt;
    return sys_seconds(std::chrono::seconds(seconds));
}

struct SessionReader::State {
    Session session;
    bool live = false;
    std::mutex mutex;
    std::vector<std::unique_ptr<input::LogInput>> inputs;
    std::unordered_map<std::string, input::InputRecord> pending;
};

dravel_error::Result<std::vector<Session>> list_sessions(const std::filesystem::path& log_dir)
{
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::status(log_dir, ec))) return std::vector<Session>{};
    std::filesystem::directory_iterator it(log_dir, ec);
    if (ec) return dravel_error::fail(dravel_error::Error::from_error_code(ec, "Failed to read log directory"));
    std::vector<Session> sessions;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (name.empty()) continue;
        auto parsed = detail::parse_session_id(name);
        if (auto* why = std::get_if<std::string>(&parsed)) {
            DRAVEL_WARN("dravel_log::reader::session", "Failed to parse timestamp from session id: {}, {}", name,
                        *why);
            continue;
        }
        auto timestamp = utc_seconds(std::get<std::int64_t>(parsed));
        if (!timestamp) {
            DRAVEL_WARN("dravel_log::reader::session", "Failed to parse timestamp from session id: {}", name);
            continue;
        }
        sessions.push_back(Session{std::move(name), it->path(), *timestamp});
    }
    if (ec) return dravel_error::fail(dravel_error::Error::from_error_code(ec, "Failed to read log directory"));
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const Session& a, const Session& b) { return a.timestamp < b.timestamp; });
    return sessions;
}

dravel_error::Result<SessionReader> Session::open(Session session)
{
    bool live = true;
    if (auto probe = DirectoryLock::open(session.path)) live = false;  // nobody writes: let go at once

    auto state = std::make_shared<SessionReader::State>();
    state->session = session;
    state->live = live;

    auto files = input::list_log_files(session.path);
    if (!files) return dravel_error::fail(files.error());

    std::lock_guard lock(state->mutex);
    for (const auto& file : *files) {
        bool known = std::any_of(state->inputs.begin(), state->inputs.end(),
                                 [&](const auto& in) { return *in->name() == *file.name; });
        if (known) continue;
        auto opened = input::LogInput::open(file, live);
        if (!opened) return dravel_error::fail(opened.error());
        state->inputs.push_back(std::move(*opened));
    }
    return SessionReader(std::move(state));
}

const Session& SessionReader::session() const { return state_->session; }

bool SessionReader::live() const { return state_->live; }

Next SessionReader::next_record()
{
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    const auto deadline = std::chrono::steady_clock::now() + kCatchUpWait;

    // Collect: one record at hand per file.
    for (auto it = s.inputs.begin(); it != s.inputs.end();) {
        auto& in = **it;
        if (s.pending.count(*in.name()) != 0) {
            ++it;
            continue;
        }
        input::InputRecord record;
        switch (in.queue().take(record, deadline)) {
        case input::Queue::Take::Got:
            s.pending.emplace(*in.name(), std::move(record));
            ++it;
            break;
        case input::Queue::Take::Closed: it = s.inputs.erase(it); break;
        case input::Queue::Take::Empty: ++it; break;
        }
    }

    // Select: the oldest of the records at hand.
    if (s.pending.empty()) return Next{s.inputs.empty() ? Next::Kind::Finished : Next::Kind::NothingYet, {}};
    auto oldest = s.pending.begin();
    for (auto it = s.pending.begin(); it != s.pending.end(); ++it) {
        if (it->second.time < oldest->second.time) oldest = it;
    }
    Next next{Next::Kind::Record, std::move(oldest->second)};
    s.pending.erase(oldest);
    return next;
}

} // namespace session

} // namespace dravel_log::reader
