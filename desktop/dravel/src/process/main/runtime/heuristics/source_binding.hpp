#pragma once

// Which connected capture source each unbound project source should get, for
// every project of the store. Pure: it reads one consistent view of the tree
// (the caller holds the store's read lock) and never fails.

#include <string>
#include <unordered_map>

#include <dravel_store/store.hpp>

namespace dravel::process::main::runtime::heuristics::source_binding {

// Project id → (project-source id → capture source id). Every project has an
// entry, possibly empty.
using Bindings = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;

Bindings bind_sources(const dravel_store::Root& root);

} // namespace dravel::process::main::runtime::heuristics::source_binding
