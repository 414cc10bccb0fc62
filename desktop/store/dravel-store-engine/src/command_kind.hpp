#pragma once

#include <variant>

#include <dravel_store/commands.hpp>

namespace dravel_store::engine::detail {

// The payload of `command` when it is of kind K, else nullptr.
template <class K>
const K* as(const GenericCommand& command)
{
    return command.kind.get_if<K>();
}

template <class S>
const S* scope_as(const GenericCommand& command)
{
    return command.scope ? std::get_if<S>(&command.scope->value) : nullptr;
}

} // namespace dravel_store::engine::detail
