#include "util/link_text.hpp"

#include <array>

namespace dravel::util {

namespace {

constexpr std::string_view kPlaceholder = "[redacted]";

// First path segments that name what a link does, never data. Anything else
// in that place may be a token put one segment too early.
constexpr std::array<std::string_view, 1> kActions = {"authorize"};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c)
{
    return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where a link's scheme ends (the ':' position), or npos when the text does
// not start with one.
std::size_t scheme_end(std::string_view link)
{
    if (link.empty() || !is_alpha(link.front())) return std::string_view::npos;
    for (std::size_t i = 1; i < link.size(); ++i) {
        if (link[i] == ':') return i;
        if (!is_scheme_char(link[i])) return std::string_view::npos;
    }
    return std::string_view::npos;
}

void append_hidden(std::string& out, char mark, std::string_view part)
{
    out += mark;
    if (!part.empty()) out += kPlaceholder;
}

} // namespace

std::string redact_link(std::string_view link)
{
    const auto colon = scheme_end(link);
    if (colon == std::string_view::npos) return link.empty() ? std::string() : std::string(kPlaceholder);

    std::string out(link.substr(0, colon + 1));
    std::string_view rest = link.substr(colon + 1);

    // Fragment and query first: they end the path and the authority.
    std::string_view fragment;
    bool has_fragment = false;
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        has_fragment = true;
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    std::string_view query;
    bool has_query = false;
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        has_query = true;
        query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }

    // Authority: user information is hidden, host and port stay. A backslash
    // ends it as well, as web schemes read it; ending early only hides more.
    if (rest.substr(0, 2) == "//") {
        out += "//";
        rest.remove_prefix(2);
        const auto end = rest.find_first_of("/\\");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            out += kPlaceholder;
            out += '@';
            authority.remove_prefix(at + 1);
        }
        out += authority;
    }

    // Path: a leading separator, the action segment, then everything else.
    if (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) {
        out += rest.front();
        rest.remove_prefix(1);
    }
    const auto segment_end = rest.find_first_of("/\\");
    std::string_view first = rest.substr(0, segment_end);
    std::string_view after = segment_end == std::string_view::npos ? std::string_view() : rest.substr(segment_end);
    const auto semicolon = first.find(';');
    std::string_view name = first.substr(0, semicolon);
    bool known = false;
    for (auto action : kActions) known = known || name == action;
    if (known) {
        out += name;
        if (semicolon != std::string_view::npos) append_hidden(out, ';', first.substr(semicolon + 1));
    } else if (!first.empty()) {
        out += kPlaceholder;
    }
    if (!after.empty()) {
        out += after.front();
        if (after.size() > 1) out += kPlaceholder;
    }

    if (has_query) append_hidden(out, '?', query);
    if (has_fragment) append_hidden(out, '#', fragment);
    return out;
}

} // namespace dravel::util
