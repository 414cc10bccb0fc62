#include "dravel_log/terminal.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "dravel_log/reader.hpp"
#include "text.hpp"

namespace dravel_log::logger::terminal {

namespace {
constexpr int kMemory = -2;

bool auto_color(int fd)
{
    if (::isatty(fd) != 1) return false;
    const char* no_color = std::getenv("NO_COLOR");
    if (no_color != nullptr && *no_color != '\0') return false;
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

std::string clock_text(int hour, int minute, int second)
{
    return fmt::format("{:02}:{:02}:{:02}", hour, minute, second);
}
} // namespace

Stream::Stream(int fd, bool color) : fd_(fd), color_(color)
{
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0) may_break_ = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

namespace {
// Writes everything; false on failure. On a pipe whose reader is gone the
// write must fail quietly instead of ending the process with SIGPIPE, so the
// signal is blocked for this thread during the write and a SIGPIPE that the
// write raised is taken off the thread again.
bool write_fd(int fd, const char* p, std::size_t left, bool may_break)
{
    sigset_t pipe_only, old_mask;
    bool was_pending = false;
    if (may_break) {
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
    }
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (may_break && errno == EPIPE && !was_pending) {
                struct timespec zero {};
                while (sigtimedwait(&pipe_only, nullptr, &zero) == -1 && errno == EINTR) {
                }
            }
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (may_break) pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return ok;
}
} // namespace

std::unique_ptr<Stream> Stream::for_fd(int fd) { return for_fd(fd, auto_color(fd)); }

std::unique_ptr<Stream> Stream::for_fd(int fd, bool color) { return std::unique_ptr<Stream>(new Stream(fd, color)); }

std::unique_ptr<Stream> Stream::memory(bool color) { return std::unique_ptr<Stream>(new Stream(kMemory, color)); }

void Stream::set_color(Color color)
{
    if (!color_) return;
    buffer_.append("\x1b[0m\x1b[3");
    buffer_.push_back(static_cast<char>('0' + static_cast<int>(color)));
    buffer_.push_back('m');
}

void Stream::reset_color()
{
    if (color_) buffer_.append("\x1b[0m");
}

bool Stream::flush()
{
    std::string pending;
    pending.swap(buffer_);
    if (fd_ == kMemory) {
        std::lock_guard lock(captured_mutex_);
        captured_ += pending;
        return true;
    }
    return write_fd(fd_, pending.data(), pending.size(), may_break_);
}

std::string Stream::captured() const
{
    std::lock_guard lock(captured_mutex_);
    return captured_;
}

Color pid_color(std::uint32_t pid)
{
    static constexpr Color kColors[] = {Color::Blue, Color::Green, Color::Cyan, Color::Magenta, Color::White};
    return kColors[pid % 5];
}

Color level_color(Level level)
{
    switch (level) {
    case Level::Error: return Color::Red;
    case Level::Warn: return Color::Yellow;
    case Level::Info: return Color::Blue;
    case Level::Debug: return Color::Cyan;
    case Level::Trace: return Color::White;
    }
    return Color::Red;
}

std::string escape_controls(std::string_view text)
{
    const auto plain = [](unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t'; };
    std::size_t i = 0;
    while (i < text.size() && plain(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) return std::string(text);

    std::string out(text.substr(0, i));
    out.reserve(text.size() + 16);
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (plain(c)) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        if (c < 0x80) {
            switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default: out += fmt::format("\\u{:04x}", c);
            }
            ++i;
            continue;
        }
        const std::size_t n = detail::utf8_sequence(text, i);
        if (n == 0) {
            // A lone byte could be a C1 control to an 8-bit terminal.
            out += "\xEF\xBF\xBD";
            ++i;
        } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool write_line(Stream& out, std::string_view time_text, Level level, std::string_view name, std::uint32_t pid,
                std::string_view message)
{
    out.write(time_text);
    out.set_color(level_color(level));
    out.write(fmt::format(" [{:<5}]", level_name(level)));
    out.reset_color();
    out.set_color(pid_color(pid));
    out.write(fmt::format(" [{}:{}]", escape_controls(name), pid));
    out.reset_color();
    out.write(" ");
    out.write(escape_controls(message));
    out.write("\n");
    return out.flush();
}

std::string record_time_text(std::int64_t millis)
{
    // Floor division: -1 ms is the last millisecond of the day before the epoch.
    std::int64_t seconds = millis / 1000;
    if (millis % 1000 < 0) --seconds;
    if (!reader::session::utc_seconds(seconds)) return "unknown";
    std::int64_t of_day = seconds % 86400;
    if (of_day < 0) of_day += 86400;
    return clock_text(static_cast<int>(of_day / 3600), static_cast<int>(of_day / 60 % 60),
                      static_cast<int>(of_day % 60));
}

std::string now_text()
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    if (::localtime_r(&now, &local) == nullptr) return "unknown";
    return clock_text(local.tm_hour, local.tm_min, local.tm_sec);
}

std::unique_ptr<Stream> stdout_stream() { return Stream::for_fd(STDOUT_FILENO); }

TerminalSink::TerminalSink(LevelFilter level, std::string name)
    : TerminalSink(level, std::move(name), Stream::for_fd(STDOUT_FILENO), Stream::for_fd(STDERR_FILENO))
{
}

TerminalSink::TerminalSink(LevelFilter level, std::string name, std::unique_ptr<Stream> out,
                           std::unique_ptr<Stream> err)
    : level_(level), name_(std::move(name)), out_(std::move(out)), err_(std::move(err))
{
}

bool TerminalSink::enabled(const Metadata& meta) const
{
    return static_cast<std::uint8_t>(meta.level) <= static_cast<std::uint8_t>(level_);
}

void TerminalSink::log(const Record& record)
{
    if (!enabled(Metadata{record.level, record.target})) return;
    std::string time = now_text();
    std::lock_guard lock(mutex_);
    Stream& stream = record.level == Level::Error ? *err_ : *out_;
    write_line(stream, time, record.level, name_, static_cast<std::uint32_t>(::getpid()), record.message);
}

void TerminalSink::flush()
{
    std::lock_guard lock(mutex_);
    out_->flush();
    err_->flush();
}

} // namespace dravel_log::logger::terminal
