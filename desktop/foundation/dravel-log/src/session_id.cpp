#include "session_id.hpp"

#include <limits>

namespace dravel_log::detail {

std::variant<std::int64_t, std::string> parse_session_id(std::string_view text)
{
    if (text.empty()) return std::string("empty text");
    bool negative = false;
    std::size_t i = 0;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
        if (text.size() == 1) return std::string("invalid digit");
    }
    // Accumulate towards the sign so that the most negative value fits.
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return std::string("invalid digit");
        int d = c - '0';
        if (negative) {
            if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::string("too small");
            value = value * 10 - d;
        } else {
            if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::string("too large");
            value = value * 10 + d;
        }
    }
    return value;
}

} // namespace dravel_log::detail
