#include "dravel_execution_scope/execution_scope.hpp"

#include <cstdlib>
#include <string>

#include "dravel_error/fatal.hpp"

namespace dravel_execution_scope {

namespace {

bool valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not Unicode text.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += len;
    }
    return true;
}

} // namespace

std::string_view name(ExecutionScope scope)
{
    switch (scope) {
    case ExecutionScope::Prod: return "prod";
    case ExecutionScope::Dev: return "dev";
    case ExecutionScope::Sidekick: return "sidekick";
    }
    return "prod";
}

std::optional<ExecutionScope> parse(std::string_view text)
{
    if (text == "prod") return ExecutionScope::Prod;
    if (text == "dev") return ExecutionScope::Dev;
    if (text == "sidekick") return ExecutionScope::Sidekick;
    return std::nullopt;
}

ExecutionScope from_env_value(const char* value)
{
    // An unset or undecodable variable means the user never chose a scope.
    if (value == nullptr || !valid_utf8(value)) return ExecutionScope::Prod;
    if (auto scope = parse(value)) return *scope;
    dravel_error::fatal(std::string("Invalid execution scope: ") + value);
}

ExecutionScope current()
{
    // A function-local static gives the once-only read with waiting racers.
    static const ExecutionScope scope = from_env_value(std::getenv("DRAVEL_EXECUTION_SCOPE"));
    return scope;
}

} // namespace dravel_execution_scope
