#pragma once

// Coloured terminal lines, shared by the terminal sink (live records, local
// time) and the log viewer (stored records, UTC).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <dravel_log/logger.hpp>

namespace dravel_log::logger::terminal {

enum class Color : std::uint8_t { Red = 1, Green = 2, Yellow = 3, Blue = 4, Magenta = 5, Cyan = 6, White = 7 };

// A buffered output stream that writes ANSI colours when colour is on. It
// writes to a file descriptor, or keeps what it was given (for tests).
class Stream {
public:
    // fd; colour chosen automatically: a terminal, NO_COLOR unset, TERM not "dumb".
    static std::unique_ptr<Stream> for_fd(int fd);
    static std::unique_ptr<Stream> for_fd(int fd, bool color);
    // Collects the text in memory.
    static std::unique_ptr<Stream> memory(bool color);

    void write(std::string_view text) { buffer_.append(text); }
    void set_color(Color color);
    void reset_color();
    // Hands the buffer to the descriptor; false when that fails (the buffer
    // is dropped either way, so one failure does not repeat forever).
    bool flush();

    bool color() const { return color_; }
    // What a memory stream has collected so far (thread-safe copy).
    std::string captured() const;

private:
    Stream(int fd, bool color);

    int fd_;
    bool color_;
    // A pipe or socket: a closed reader would raise SIGPIPE on write.
    bool may_break_ = false;
    std::string buffer_;
    mutable std::mutex captured_mutex_;
    std::string captured_;
};

// The colour of a process's brackets: pid modulo 5 picks blue, green, cyan,
// magenta, white.
Color pid_color(std::uint32_t pid);
Color level_color(Level level);

// Text from records (paths, peers' messages, other processes' log files) must
// not drive the terminal or forge lines: C0 controls other than tab are written
// as the JSON escapes the log files use ("\n", "\u001b"), as are DEL and the
// C1 controls; bytes that are not UTF-8 become U+FFFD.
std::string escape_controls(std::string_view text);

// One line: time, " [LEVEL]" in the level's colour, " [name:pid]" in the
// process's colour, " message" (both through escape_controls), line feed; then
// a flush. False when the flush failed.
bool write_line(Stream& out, std::string_view time_text, Level level, std::string_view name, std::uint32_t pid,
                std::string_view message);

// A stored record's time (ms since the Unix epoch) as "%H:%M:%S" in UTC, or
// "unknown" outside the representable dates.
std::string record_time_text(std::int64_t millis);
// The current local time of day as "%H:%M:%S".
std::string now_text();

// Buffered standard output with automatic colour choice.
std::unique_ptr<Stream> stdout_stream();

class TerminalSink final : public Sink {
public:
    TerminalSink(LevelFilter level, std::string name);
    // For tests: explicit streams.
    TerminalSink(LevelFilter level, std::string name, std::unique_ptr<Stream> out, std::unique_ptr<Stream> err);

    bool enabled(const Metadata& meta) const override;
    void log(const Record& record) override;
    void flush() override;

    Stream& out() { return *out_; }
    Stream& err() { return *err_; }

private:
    LevelFilter level_;
    std::string name_;
    std::mutex mutex_;
    std::unique_ptr<Stream> out_;
    std::unique_ptr<Stream> err_;
};

} // namespace dravel_log::logger::terminal
