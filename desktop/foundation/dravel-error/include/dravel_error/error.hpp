#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

namespace dravel_error {

// The failure value of every fallible operation: a message and a chain of
// causes, outermost first. Cheap to copy (the chain is shared).
class Error {
public:
    Error() = default;
    explicit Error(std::string message);

    // An error made from a plain message.
    static Error msg(std::string message) { return Error(std::move(message)); }
    // An error made from a system error code, with `what` as context when given.
    static Error from_errno(int code, std::string_view what = {});
    static Error from_error_code(const std::error_code& ec, std::string_view what = {});

    // Wraps this error: the new message is shown first, this one becomes its cause.
    [[nodiscard]] Error context(std::string message) const&;
    [[nodiscard]] Error context(std::string message) &&;

    const std::string& message() const { return message_; }
    // The causes, nearest first. Empty when the error stands alone.
    std::vector<std::string> causes() const;
    const Error* cause() const { return cause_.get(); }
    // The innermost error of the chain (this one when it has no cause).
    const Error& root_cause() const;

    // Display text: the outermost message only.
    std::string display() const { return message_; }
    // Detailed text: the message, then a blank line, "Caused by:" and the
    // causes, indented by four spaces when there is one and numbered in five
    // right-aligned columns when there are several.
    std::string detailed() const;
    // "message: cause: cause..." on one line.
    std::string chain_text() const;

    friend bool operator==(const Error& a, const Error& b);

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = tl::expected<T, Error>;

using Unexpected = tl::unexpected<Error>;

inline Unexpected fail(std::string message) { return Unexpected(Error(std::move(message))); }
inline Unexpected fail(Error error) { return Unexpected(std::move(error)); }

// Adds context to the error of a failed result, leaving a success untouched.
template <class T>
Result<T> with_context(Result<T> r, std::string message)
{
    if (!r) return Unexpected(std::move(r.error()).context(std::move(message)));
    return r;
}

// A path written into an error or log text: in double quotes, backslashes and
// double quotes escaped, control characters written as escapes.
std::string quoted(std::string_view text);
std::string quoted_path(const std::filesystem::path& path);

} // namespace dravel_error
