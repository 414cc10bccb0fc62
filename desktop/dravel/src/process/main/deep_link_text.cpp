#include "process/main/deep_link_text.hpp"

namespace dravel::process::main {

namespace {
constexpr std::string_view kPlaceholder = "[redacted]";
}

std::string deep_link_log_text(std::string_view link)
{
    const auto hash = link.find('#');
    const std::string_view before_fragment = link.substr(0, hash);
    const auto question = before_fragment.find('?');
    std::string out(before_fragment.substr(0, question));
    if (question != std::string_view::npos) {
        out += '?';
        std::string_view query = before_fragment.substr(question + 1);
        bool first = true;
        while (true) {
            const auto amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            if (!first) out += '&';
            first = false;
            const auto eq = pair.find('=');
            if (eq == std::string_view::npos) {
                // A bare value may be the token itself.
                if (!pair.empty()) out += kPlaceholder;
            } else {
                out += pair.substr(0, eq + 1);
                out += kPlaceholder;
            }
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    }
    if (hash != std::string_view::npos) {
        out += '#';
        out += kPlaceholder;
    }
    return out;
}

} // namespace dravel::process::main
