#pragma once

// The one state tree of the main process, the undo history of every open
// project and the store broadcast.
//
// Writers (a command, an undo, a redo) take the locks in one order: the store,
// then the history table, then one project's history; they broadcast before
// they let go of the store, so the order of updates on the broadcast is the
// order in which the tree changed and no snapshot falls between an
// application and its broadcast. A mirror subscribes first, then snapshots,
// and snapshots again after a lag.
//
// The operations here block the calling thread on the fair locks of
// dravel-async; each holds the store for one reduction and application only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <dravel_async/broadcast.hpp>
#include <dravel_async/lock.hpp>
#include <dravel_error/error.hpp>
#include <dravel_store/commands.hpp>
#include <dravel_store_core/history.hpp>

#include "dravel_store_engine/reduce.hpp"

namespace dravel_store::manager {

inline constexpr std::size_t kBroadcastCapacity = 10'000;

using Records = std::vector<GenericPatchRecord>;

struct HistoryUpdate {
    std::string project_id;
    std::uint32_t undo = 0;
    std::uint32_t redo = 0;
    friend bool operator==(const HistoryUpdate&, const HistoryUpdate&) = default;
};

// The records of one command, undo or redo: never empty, contiguous, made
// once and shared by every receiver.
struct PatchUpdate {
    std::shared_ptr<const Records> records;
};

using StoreUpdate = std::variant<PatchUpdate, HistoryUpdate>;

// One applied command and the patches that reverse it, in the order in which
// they are to be applied.
struct HistoryEntry {
    std::vector<std::shared_ptr<const GenericPatch>> patches;
    GenericCommand command;
};

using History = dravel_store::history::History<HistoryEntry>;

// Diagnostic forms: Patch([GenericPatchRecord { ... }]), History(HistoryUpdate { ... }).
std::string debug_text(const StoreUpdate& update);
std::string debug_text(const HistoryUpdate& update);

struct StoreCell {
    dravel_async::RwLock lock;
    Store store;
};

struct ProjectHistory {
    dravel_async::RwLock lock;
    History history;
};

struct HistoryTable {
    dravel_async::RwLock lock;
    std::unordered_map<std::string, std::shared_ptr<ProjectHistory>> projects;
};

} // namespace dravel_store::manager

namespace dravel_store::view {

// Read access to the tree for as long as it lives.
class StoreRead {
public:
    StoreRead(dravel_async::ReadGuard guard, std::shared_ptr<const manager::StoreCell> cell)
        : guard_(std::move(guard)), cell_(std::move(cell))
    {
    }
    const Store& operator*() const { return cell_->store; }
    const Store* operator->() const { return &cell_->store; }

private:
    dravel_async::ReadGuard guard_;
    std::shared_ptr<const manager::StoreCell> cell_;
};

class StoreView {
public:
    explicit StoreView(std::shared_ptr<manager::StoreCell> cell) : cell_(std::move(cell)) {}

    StoreRead read() const;
    // Nothing while a writer holds the store.
    std::optional<StoreRead> try_read() const;
    // A complete copy of the store, patch sequence included.
    Store snapshot() const;

private:
    std::shared_ptr<manager::StoreCell> cell_;
};

} // namespace dravel_store::view

namespace dravel_store::history {

// Write access to one project's history, the history table being held by the
// caller; "Project not found" when the project has none.
dravel_error::Result<dravel_async::WriteGuard> lock_history(const manager::HistoryTable& table,
                                                            const std::string& project_id,
                                                            std::shared_ptr<manager::ProjectHistory>& out);

} // namespace dravel_store::history

namespace dravel_store::manager {

class StoreManager {
public:
    // The default tree, no history, a broadcast without receivers.
    StoreManager();
    explicit StoreManager(engine::Reducers reducers);

    // Another handle on the same tree, histories and channel.
    StoreManager clone() const { return *this; }
    view::StoreView view() const { return view::StoreView(store_); }
    dravel_async::BroadcastReceiver<StoreUpdate> subscribe() const { return sender_.subscribe(); }

    // Nothing is sent for an empty list or when nobody listens.
    void broadcast(Records records) const;
    void broadcast_history(const std::string& project_id, const History& history) const;

    // Reduces, numbers, applies, records undo (project scope with an
    // interaction id) and broadcasts one command. Gives the applied records,
    // possibly none.
    dravel_error::Result<std::shared_ptr<const Records>> apply_command(const GenericCommand& command) const;
    // Undoes or redoes the newest group of the project; nothing to do is success.
    dravel_error::Result<void> undo(const std::string& project_id) const;
    dravel_error::Result<void> redo(const std::string& project_id) const;

    // The numbers of undo and redo entries of a project, if it has a history.
    std::optional<HistoryUpdate> history_counts(const std::string& project_id) const;

    const engine::Reducers& reducers() const { return *reducers_; }

private:
    dravel_error::Result<void> undo_or_redo(const std::string& project_id, bool undo) const;

    std::shared_ptr<StoreCell> store_;
    std::shared_ptr<HistoryTable> history_;
    mutable dravel_async::BroadcastSender<StoreUpdate> sender_;
    std::shared_ptr<const engine::Reducers> reducers_;
};

} // namespace dravel_store::manager
