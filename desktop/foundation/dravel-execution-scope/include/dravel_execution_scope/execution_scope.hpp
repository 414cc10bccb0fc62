#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dravel_execution_scope {

// Declaration order is fixed: callers index tables of names by it.
enum class ExecutionScope : std::uint8_t { Prod = 0, Dev = 1, Sidekick = 2 };

// The process's scope. The first call reads DRAVEL_EXECUTION_SCOPE; every later
// call returns the same value, whatever the environment says by then.
ExecutionScope current();

// "prod", "dev" or "sidekick".
std::string_view name(ExecutionScope scope);

// Exact, case-sensitive match of a text name; nothing else is accepted.
std::optional<ExecutionScope> parse(std::string_view text);

// What the first call of current() decides for a raw environment value
// (nullptr when unset). Stops the process on a text that names no scope.
ExecutionScope from_env_value(const char* value);

} // namespace dravel_execution_scope
