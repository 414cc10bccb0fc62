#pragma once

// The two line kinds of a session log file and their exact text.
//   header: {"name":"main","pid":4242}
//   record: {"time":1700000000123,"level":3,"args":"message"}

#include <cstdint>
#include <string>
#include <string_view>

#include <dravel_error/error.hpp>

namespace dravel_log {

struct LogHeader {
    std::string name;
    std::uint32_t pid = 0;
    friend bool operator==(const LogHeader&, const LogHeader&) = default;
};

struct LogRecord {
    std::int64_t time = 0;
    std::uint64_t level = 0;
    std::string args;
    friend bool operator==(const LogRecord&, const LogRecord&) = default;
};

// Append one line, line feed included.
void append_header_line(std::string& out, const LogHeader& header);
void append_record_line(std::string& out, std::int64_t time, std::uint64_t level, std::string_view args);

// Read one line's text (without its line feed). Both accept the object form
// (members in any order, unknown members skipped, each known one exactly once)
// and the array form in member order. Errors carry line and column.
dravel_error::Result<LogHeader> read_log_header(std::string_view text);
dravel_error::Result<LogRecord> read_log_record(std::string_view text);

} // namespace dravel_log
