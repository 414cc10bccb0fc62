#include "dravel_error/error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace dravel_error {

Error::Error(std::string message) : message_(std::move(message)) {}

Error Error::from_errno(int code, std::string_view what)
{
    Error os(fmt::format("{} (os error {})", std::strerror(code), code));
    if (what.empty()) return os;
    return std::move(os).context(std::string(what));
}

Error Error::from_error_code(const std::error_code& ec, std::string_view what)
{
    Error os(ec.category() == std::system_category() || ec.category() == std::generic_category()
                 ? fmt::format("{} (os error {})", ec.message(), ec.value())
                 : ec.message());
    if (what.empty()) return os;
    return std::move(os).context(std::string(what));
}

Error Error::context(std::string message) const&
{
    Error e(std::move(message));
    e.cause_ = std::make_shared<const Error>(*this);
    return e;
}

Error Error::context(std::string message) &&
{
    Error e(std::move(message));
    e.cause_ = std::make_shared<const Error>(std::move(*this));
    return e;
}

std::vector<std::string> Error::causes() const
{
    std::vector<std::string> out;
    for (const Error* c = cause_.get(); c; c = c->cause_.get()) out.push_back(c->message_);
    return out;
}

const Error& Error::root_cause() const
{
    const Error* e = this;
    while (e->cause_) e = e->cause_.get();
    return *e;
}

namespace {
void append_indented(std::string& out, std::string_view prefix, std::string_view text, size_t indent)
{
    out += prefix;
    size_t start = 0;
    bool first = true;
    while (true) {
        size_t nl = text.find('\n', start);
        if (!first) out.append(indent, ' ');
        out.append(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        first = false;
        if (nl == std::string_view::npos) break;
        out += '\n';
        start = nl + 1;
    }
}
} // namespace

std::string Error::detailed() const
{
    std::string out = message_;
    auto list = causes();
    if (list.empty()) return out;
    out += "\n\nCaused by:";
    if (list.size() == 1) {
        out += '\n';
        append_indented(out, "    ", list[0], 4);
        return out;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        out += '\n';
        append_indented(out, fmt::format("{:>5}: ", i), list[i], 7);
    }
    return out;
}

std::string Error::chain_text() const
{
    std::string out = message_;
    for (const Error* c = cause_.get(); c; c = c->cause_.get()) {
        out += ": ";
        out += c->message_;
    }
    return out;
}

bool operator==(const Error& a, const Error& b)
{
    if (a.message_ != b.message_) return false;
    if (!a.cause_ || !b.cause_) return !a.cause_ && !b.cause_;
    return *a.cause_ == *b.cause_;
}

std::string quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
            else out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string quoted_path(const std::filesystem::path& path) { return dravel_error::quoted(std::string_view(path.native())); }

} // namespace dravel_error
