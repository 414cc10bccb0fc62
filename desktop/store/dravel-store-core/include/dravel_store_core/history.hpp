#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace dravel_store::history {

// A project's undo and redo stacks. Entries that share the transaction id of
// the newest entry, or else its interaction id, are undone and redone as one
// group. `Entry` carries the applied command as `command`, whose
// `transaction` and `interaction` are optional 32-bit ids.
template <class Entry>
class History {
public:
    using Group = std::vector<Entry>;

    void push_undo(Group entries)
    {
        for (auto& e : entries) undo_.push_back(std::move(e));
    }
    // Puts a group just popped from `undo` back exactly as it was.
    void push_reversed(Group entries)
    {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) undo_.push_back(std::move(*it));
    }
    void push_redo(Group entries)
    {
        for (auto& e : entries) redo_.push_back(std::move(e));
    }
    // The same for a group just popped from `redo`.
    void push_redo_reversed(Group entries)
    {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) redo_.push_back(std::move(*it));
    }
    Group pop_undo() { return pop_group(undo_); }
    Group pop_redo() { return pop_group(redo_); }

    // A new edit makes every redo entry stale: their reverse patches were
    // built against a tree that no longer exists.
    void clear_redo() { redo_.clear(); }

    std::uint32_t undo_len() const { return static_cast<std::uint32_t>(undo_.size()); }
    std::uint32_t redo_len() const { return static_cast<std::uint32_t>(redo_.size()); }
    const std::deque<Entry>& undo() const { return undo_; }
    const std::deque<Entry>& redo() const { return redo_; }

    // Newest first. Every entry is compared with the group's first entry, so
    // a group never chains from one id to another.
    static Group pop_group(std::deque<Entry>& queue)
    {
        Group group;
        if (queue.empty()) return group;
        group.push_back(std::move(queue.back()));
        queue.pop_back();
        const std::optional<std::uint32_t> t = group.front().command.transaction;
        const std::optional<std::uint32_t> i = group.front().command.interaction;
        while (!queue.empty()) {
            const auto& e = queue.back();
            const bool same_transaction = t && e.command.transaction && *e.command.transaction == *t;
            const bool same_interaction = !same_transaction && i && e.command.interaction && *e.command.interaction == *i;
            if (!same_transaction && !same_interaction) break;
            group.push_back(std::move(queue.back()));
            queue.pop_back();
        }
        return group;
    }

private:
    std::deque<Entry> undo_;
    std::deque<Entry> redo_;
};

} // namespace dravel_store::history
