#pragma once

// The collection steps shared by every entity applier and patch builder.
//
// Appliers walk a patch in declaration order; for a map group that is the
// whole map, `_minsert`, then `_mremove`; for a list group `_linsert`,
// `_lremove`, `_lappend`, then the whole list. The reverse patch is built in
// the same pass and holds only what the patch replaced.
//
// Two rules here go beyond a literal field-by-field reversal, because a
// literal reversal does not undo every patch:
//  - when a group also replaces the whole collection, the reverse carries the
//    collection as it was before the patch and no per-entry operations (they
//    would be applied to the wrong collection when the reverse runs);
//  - an id both inserted and removed by one patch keeps, in the reverse, the
//    entry it had before the patch (or none), never the inserted value.
// List appends that follow removals in the same patch record their position in
// the list as it will be when the reverse re-inserts the removed elements.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace dravel_store::patch_ops {

// Checks the positions of one list group against the list's current length.
// Inserts count in the list left by the inserts before them; removals are
// carried out from the last to the first, each counting in the list left by
// the removals behind it. Returns the error text of the first bad position.
template <class InsertPairs, class Positions>
std::optional<std::string> check_list_positions(std::size_t length, const InsertPairs& linsert,
                                                const Positions& lremove, const char* field)
{
    std::size_t n = length;
    for (const auto& entry : linsert) {
        const std::uint32_t index = entry.first;
        if (index > n)
            return fmt::format("List insert position {} is out of bounds for `{}` of length {}", index,
                               field, n);
        ++n;
    }
    for (auto it = lremove.rbegin(); it != lremove.rend(); ++it) {
        const std::uint32_t index = *it;
        if (index >= n)
            return fmt::format("List remove position {} is out of bounds for `{}` of length {}", index,
                               field, n);
        --n;
    }
    return std::nullopt;
}

// Applies one map group and fills the reverse entries.
template <class Map, class Ids>
void apply_map_group(Map& state, const std::optional<Map>& whole, const Map& minsert, const Ids& mremove,
                     std::optional<Map>& rev_whole, Map& rev_minsert, Ids& rev_mremove)
{
    const bool per_entry_reverse = !whole.has_value();
    if (whole) {
        rev_whole = std::move(state);
        state = *whole;
    }
    for (const auto& [id, child] : minsert) {
        auto it = state.find(id);
        if (it != state.end()) {
            if (per_entry_reverse) rev_minsert.insert_or_assign(id, std::move(it->second));
            it->second = child;
        } else {
            if (per_entry_reverse) rev_mremove.push_back(id);
            state.emplace(id, child);
        }
    }
    for (const auto& id : mremove) {
        auto it = state.find(id);
        if (it == state.end()) continue;
        if (per_entry_reverse) {
            auto added = std::find(rev_mremove.begin(), rev_mremove.end(), id);
            if (added != rev_mremove.end()) {
                // Inserted by this very patch: the id was absent before it.
                rev_mremove.erase(added);
            } else if (rev_minsert.find(id) == rev_minsert.end()) {
                rev_minsert.emplace(id, std::move(it->second));
            }
        }
        state.erase(it);
    }
}

// Applies one list group and fills the reverse entries. Positions must have
// been checked with check_list_positions first.
template <class T, class InsertPairs, class Positions>
void apply_list_group(std::vector<T>& state, const InsertPairs& linsert, const Positions& lremove,
                      const std::vector<T>& lappend, const std::optional<std::vector<T>>& whole,
                      InsertPairs& rev_linsert, Positions& rev_lremove, std::optional<std::vector<T>>& rev_whole)
{
    if (whole) {
        // The element operations would be overwritten by the replacement.
        rev_whole = std::move(state);
        state = *whole;
        return;
    }
    for (const auto& entry : linsert) {
        rev_lremove.push_back(entry.first);
        state.insert(state.begin() + static_cast<std::ptrdiff_t>(entry.first), entry.second);
    }
    InsertPairs taken;
    taken.reserve(lremove.size());
    for (auto it = lremove.rbegin(); it != lremove.rend(); ++it) {
        const auto pos = state.begin() + static_cast<std::ptrdiff_t>(*it);
        taken.emplace_back(*it, std::move(*pos));
        state.erase(pos);
    }
    // Taken last-to-first; the reverse re-inserts first-taken last.
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) rev_linsert.push_back(std::move(*it));
    const std::size_t removed = lremove.size();
    for (const auto& value : lappend) {
        rev_lremove.push_back(static_cast<std::uint32_t>(state.size() + removed));
        state.push_back(value);
    }
}

// Builder side of a map group: the last operation on an id wins, so a patch
// never carries one id in both its insert and its remove entry.
template <class Map, class Ids, class V>
void builder_insert(Map& minsert, Ids& mremove, std::string id, V&& value)
{
    mremove.erase(std::remove(mremove.begin(), mremove.end(), id), mremove.end());
    minsert.insert_or_assign(std::move(id), std::forward<V>(value));
}

template <class Map, class Ids, class StateMap>
void builder_remove(Map& minsert, Ids& mremove, const StateMap& current, std::string id)
{
    minsert.erase(id);
    if (current.find(id) != current.end()) mremove.push_back(std::move(id));
}

} // namespace dravel_store::patch_ops
