#include "dravel_task/runner.hpp"

#include <atomic>
#include <map>
#include <mutex>

namespace dravel_task::task {

namespace {

struct TableState {
    std::atomic<TaskTableEntry*> head{nullptr};
    std::once_flag built;
    std::map<std::string_view, const TaskTableEntry*> by_kind;

    void build()
    {
        std::call_once(built, [this] {
            for (TaskTableEntry* e = head.load(std::memory_order_acquire); e; e = e->next) {
                by_kind.insert_or_assign(e->kind, e);
            }
        });
    }
};

TableState& state()
{
    static TableState s;
    return s;
}

} // namespace

void TaskTable::add(TaskTableEntry* entry)
{
    auto& s = state();
    TaskTableEntry* head = s.head.load(std::memory_order_relaxed);
    do {
        entry->next = head;
    } while (!s.head.compare_exchange_weak(head, entry, std::memory_order_release, std::memory_order_relaxed));
}

const TaskTableEntry* TaskTable::find(std::string_view kind) const
{
    auto& s = state();
    s.build();
    auto it = s.by_kind.find(kind);
    return it == s.by_kind.end() ? nullptr : it->second;
}

std::vector<std::string_view> TaskTable::kinds() const
{
    auto& s = state();
    s.build();
    std::vector<std::string_view> out;
    for (const auto& [kind, entry] : s.by_kind) out.push_back(kind);
    return out;
}

TaskTable& task_table()
{
    static TaskTable table;
    return table;
}

} // namespace dravel_task::task
