#include "dravel_store_engine/manager.hpp"

#include <algorithm>
#include <iterator>
#include <span>

#include <dravel_json/debug.hpp>
#include <dravel_log/log.hpp>
#include <dravel_store/store.hpp>

#include "command_kind.hpp"

namespace dravel_store::manager {

namespace {

constexpr const char* kTarget = "dravel_store::manager";

} // namespace

std::string debug_text(const HistoryUpdate& update)
{
    std::string out = "HistoryUpdate { project_id: ";
    ::dravel_json::debug_text(out, update.project_id);
    out += ", undo: ";
    ::dravel_json::debug_text(out, update.undo);
    out += ", redo: ";
    ::dravel_json::debug_text(out, update.redo);
    out += " }";
    return out;
}

std::string debug_text(const StoreUpdate& update)
{
    if (const auto* history = std::get_if<HistoryUpdate>(&update)) return "History(" + debug_text(*history) + ")";
    std::string out = "Patch([";
    const auto& records = std::get<PatchUpdate>(update).records;
    if (records) {
        for (std::size_t i = 0; i < records->size(); ++i) {
            if (i) out += ", ";
            ::dravel_store::debug_text(out, (*records)[i]);
        }
    }
    out += "])";
    return out;
}

namespace {

void send(dravel_async::BroadcastSender<StoreUpdate>& sender, StoreUpdate update)
{
    // Sending to nobody is not a failure; the update is simply not needed.
    if (sender.receiver_count() == 0) return;
    auto sent = sender.send(std::move(update));
    if (!sent) DRAVEL_ERROR(kTarget, "Failed to send store update SendError({})", debug_text(sent.error().value));
}

HistoryUpdate counts(const std::string& project_id, const History& history)
{
    return HistoryUpdate{project_id, history.undo_len(), history.redo_len()};
}

using Reverses = std::vector<std::shared_ptr<const GenericPatch>>;

// Applies the records one by one, so that a record that fails leaves exactly
// the ones before it applied: those must still reach the mirrors, or they
// would stay behind the tree for good. `applied` tells how many went in;
// the reverse patches come in the order in which they are to be applied.
dravel_error::Result<void> apply_each(Store& store, const Records& records, std::size_t& applied, Reverses& reverses)
{
    applied = 0;
    for (const auto& record : records) {
        auto reverse = store::apply_patch_records(store, std::span<const GenericPatchRecord>(&record, 1));
        if (!reverse) {
            std::reverse(reverses.begin(), reverses.end());
            return dravel_error::fail(std::move(reverse.error()));
        }
        for (auto& r : *reverse) reverses.push_back(std::move(r));
        ++applied;
    }
    std::reverse(reverses.begin(), reverses.end());
    return {};
}

} // namespace

StoreManager::StoreManager() : StoreManager(engine::Reducers{}) {}

StoreManager::StoreManager(engine::Reducers reducers)
    : store_(std::make_shared<StoreCell>()),
      history_(std::make_shared<HistoryTable>()),
      reducers_(std::make_shared<const engine::Reducers>(std::move(reducers)))
{
    // The receiver that comes with the channel goes at once: until someone
    // subscribes, updates are dropped unsent.
    auto [sender, first] = dravel_async::broadcast<StoreUpdate>(kBroadcastCapacity);
    sender_ = std::move(sender);
    store_->store = default_store();
}

void StoreManager::broadcast(Records records) const
{
    if (records.empty()) return;
    send(sender_, PatchUpdate{std::make_shared<const Records>(std::move(records))});
}

void StoreManager::broadcast_history(const std::string& project_id, const History& history) const
{
    send(sender_, counts(project_id, history));
}

dravel_error::Result<std::shared_ptr<const Records>> StoreManager::apply_command(const GenericCommand& command) const
{
    auto store_guard = store_->lock.write_blocking();
    Store& store = store_->store;

    const std::string* project_id = command.scope ? scope_project_id(*command.scope) : nullptr;
    std::optional<dravel_async::WriteGuard> table_guard;
    std::shared_ptr<ProjectHistory> project_history;
    std::optional<dravel_async::WriteGuard> project_guard;
    if (project_id) {
        table_guard.emplace(history_->lock.write_blocking());
        auto& slot = history_->projects[*project_id];
        if (!slot) slot = std::make_shared<ProjectHistory>();
        project_history = slot;
        project_guard.emplace(project_history->lock.write_blocking());
    }

    auto patches = engine::reduce(store, command, *reducers_);
    if (!patches) return dravel_error::fail(std::move(patches.error()));

    auto records = std::make_shared<Records>();
    records->reserve(patches->size());
    const std::uint32_t base = store.patch_sequence;
    for (std::size_t i = 0; i < patches->size(); ++i)
        records->push_back(GenericPatchRecord{base + 1 + static_cast<std::uint32_t>(i), std::move((*patches)[i])});

    Reverses reverse;
    std::size_t applied = 0;
    auto done = apply_each(store, *records, applied, reverse);
    if (!done) {
        DRAVEL_ERROR(kTarget, "Patch {} of {} failed to apply: {}", applied + 1, records->size(),
                     done.error().display());
        records->resize(applied);
    }

    if (project_history && command.interaction && (done || applied > 0)) {
        History& history = project_history->history;
        // Redo entries were reversed against the tree before this edit; applied
        // after it they would bring back what this edit replaced.
        history.clear_redo();
        history.push_undo({HistoryEntry{std::move(reverse), command}});
        send(sender_, counts(*project_id, history));
    }
    if (!records->empty()) send(sender_, PatchUpdate{records});
    if (!done) return dravel_error::fail(std::move(done.error()));

    // A project reopened under the same id must not undo into its earlier life.
    if (project_id && engine::detail::as<CommandKind::ProjectClose>(command))
        history_->projects.erase(*project_id);

    return std::shared_ptr<const Records>(std::move(records));
}

dravel_error::Result<void> StoreManager::undo(const std::string& project_id) const
{
    return undo_or_redo(project_id, true);
}

dravel_error::Result<void> StoreManager::redo(const std::string& project_id) const
{
    return undo_or_redo(project_id, false);
}

dravel_error::Result<void> StoreManager::undo_or_redo(const std::string& project_id, bool undo) const
{
    auto store_guard = store_->lock.write_blocking();
    Store& store = store_->store;
    auto table_guard = history_->lock.read_blocking();
    std::shared_ptr<ProjectHistory> project_history;
    auto project_guard = history::lock_history(*history_, project_id, project_history);
    if (!project_guard) return dravel_error::fail(std::move(project_guard.error()));
    History& history = project_history->history;

    auto group = undo ? history.pop_undo() : history.pop_redo();
    if (group.empty()) return {};

    auto published = std::make_shared<Records>();
    History::Group reversed;
    reversed.reserve(group.size());
    std::optional<dravel_error::Error> failure;
    std::size_t done_entries = 0;
    for (auto& entry : group) {
        Records records;
        records.reserve(entry.patches.size());
        const std::uint32_t base = store.patch_sequence;
        for (std::size_t i = 0; i < entry.patches.size(); ++i)
            records.push_back(GenericPatchRecord{base + 1 + static_cast<std::uint32_t>(i), *entry.patches[i]});
        Reverses reverse;
        std::size_t applied = 0;
        auto done = apply_each(store, records, applied, reverse);
        for (std::size_t i = 0; i < applied; ++i) published->push_back(std::move(records[i]));
        if (!done) {
            DRAVEL_ERROR(kTarget, "Failed to {} a history entry: {}", undo ? "undo" : "redo", done.error().display());
            failure = std::move(done.error());
            break;
        }
        reversed.push_back(HistoryEntry{std::move(reverse), std::move(entry.command)});
        ++done_entries;
    }
    if (failure) {
        // What did not go through goes back where it came from, as it was.
        History::Group rest(std::make_move_iterator(group.begin() + static_cast<std::ptrdiff_t>(done_entries)),
                            std::make_move_iterator(group.end()));
        if (undo)
            history.push_reversed(std::move(rest));
        else
            history.push_redo_reversed(std::move(rest));
    }
    if (undo)
        history.push_redo(std::move(reversed));
    else
        history.push_undo(std::move(reversed));

    if (!published->empty()) send(sender_, PatchUpdate{published});
    send(sender_, counts(project_id, history));
    if (failure) return dravel_error::fail(std::move(*failure));
    return {};
}

std::optional<HistoryUpdate> StoreManager::history_counts(const std::string& project_id) const
{
    auto table_guard = history_->lock.read_blocking();
    auto it = history_->projects.find(project_id);
    if (it == history_->projects.end()) return std::nullopt;
    auto guard = it->second->lock.read_blocking();
    return counts(project_id, it->second->history);
}

} // namespace dravel_store::manager

namespace dravel_store::view {

StoreRead StoreView::read() const
{
    return StoreRead(cell_->lock.read_blocking(), cell_);
}

std::optional<StoreRead> StoreView::try_read() const
{
    auto guard = cell_->lock.try_read();
    if (!guard) return std::nullopt;
    return StoreRead(std::move(*guard), cell_);
}

Store StoreView::snapshot() const
{
    auto guard = cell_->lock.read_blocking();
    return cell_->store;
}

} // namespace dravel_store::view

namespace dravel_store::history {

dravel_error::Result<dravel_async::WriteGuard> lock_history(const manager::HistoryTable& table,
                                                            const std::string& project_id,
                                                            std::shared_ptr<manager::ProjectHistory>& out)
{
    auto it = table.projects.find(project_id);
    if (it == table.projects.end()) return dravel_error::fail("Project not found");
    out = it->second;
    return out->lock.write_blocking();
}

} // namespace dravel_store::history
