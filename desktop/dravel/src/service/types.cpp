#include "service/types.hpp"

#include <atomic>
#include <map>
#include <mutex>

#include <dravel_json/errors.hpp>

namespace dravel::service::types {

dravel_error::Result<void> read_empty_args(const dravel_json::Value& value, std::string_view type_name)
{
    if (value.is_object()) return {};
    if (value.is_array() && value.array().empty()) return {};
    const std::string expected = "struct " + std::string(type_name);
    if (value.is_array()) return dravel_error::fail(dravel_json::invalid_length(value.array().size(), expected));
    return dravel_error::fail(dravel_json::invalid_type(value, expected));
}

namespace {

struct TableState {
    std::atomic<ServiceEntry*> head{nullptr};
    std::once_flag built;
    std::map<std::string_view, const ServiceEntry*> by_name;
};

TableState& state()
{
    static TableState s;
    return s;
}

} // namespace

void ServiceTable::add(ServiceEntry* entry)
{
    auto& s = state();
    ServiceEntry* head = s.head.load(std::memory_order_relaxed);
    do {
        entry->next = head;
    } while (!s.head.compare_exchange_weak(head, entry, std::memory_order_release, std::memory_order_relaxed));
}

const ServiceEntry* ServiceTable::find(std::string_view name) const
{
    auto& s = state();
    std::call_once(s.built, [&] {
        for (ServiceEntry* e = s.head.load(std::memory_order_acquire); e; e = e->next) s.by_name.insert_or_assign(e->name, e);
    });
    auto it = s.by_name.find(name);
    return it == s.by_name.end() ? nullptr : it->second;
}

ServiceTable& service_table()
{
    static ServiceTable table;
    return table;
}

} // namespace dravel::service::types
