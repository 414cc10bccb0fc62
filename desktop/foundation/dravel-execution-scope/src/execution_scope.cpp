#include <dravel_error/utf8.hpp>
#include "dravel_execution_scope/execution_scope.hpp"

#include <cstdlib>
#include <string>

#include "dravel_error/fatal.hpp"

namespace dravel_execution_scope {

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
    if (value == nullptr || !dravel_error::valid_utf8(value)) return ExecutionScope::Prod;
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
