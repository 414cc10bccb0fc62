#pragma once

// Task requests and the values that travel with them. Free of Boost.Asio:
// the headers of task kinds include this one only.
//
// A request names its kind, carries the kind's arguments behind `TaskArgs`,
// and is identified for de-duplication and caching by a hash of the kind and
// the arguments' JSON. Runs end with a `TaskResult` or a `TaskError`, and may
// report `TaskUpdate`s on the way. Arguments, results and updates appear in
// JSON type-tagged: an object whose member "type" names the concrete type,
// beside the type's own members.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include <dravel_error/error.hpp>
#include <dravel_json/json.hpp>
#include <dravel_json/read.hpp>
#include <dravel_task/generated/task_types.hpp>

namespace dravel_task::task {

using TaskRequestId = std::uint64_t;

// ---- priorities -----------------------------------------------------------

// "Critical", "High", "Normal", "Low", "Background".
std::string_view priority_name(TaskPriority priority);
// Critical 5, High 4, Normal 3, Low 2, Background 1: higher is more urgent.
int urgency_rank(TaskPriority priority);
inline bool more_urgent(TaskPriority a, TaskPriority b) { return urgency_rank(a) > urgency_rank(b); }

// ---- errors ---------------------------------------------------------------

TaskError cancelled_error();
TaskError busy_error();
TaskError crashed_error();
TaskError other_error(std::string message);
bool is_cancelled(const TaskError& e);
bool is_crashed(const TaskError& e);
// "cancelled", "busy", "crashed", "other " + the message.
std::string error_text(const TaskError& e);
// Any other failure, as the task system reports it: Other with its display text.
inline TaskError to_task_error(const dravel_error::Error& e) { return other_error(e.display()); }

// ---- values behind interfaces ---------------------------------------------

// What the three interfaces share. Values are immutable once built and are
// shared between threads through std::shared_ptr<const ...>.
class Payload {
public:
    virtual ~Payload() = default;
    // The plain form: the value's own JSON without "type", in declaration
    // order (what the request hash is taken over).
    virtual void write_json(dravel_json::TextWriter& out) const = 0;
    // The plain form as a value tree.
    virtual void write_value(dravel_json::Value& out) const = 0;
    // The concrete type, for the typed downcasts.
    virtual std::type_index type_id() const = 0;
    // The registry name: the "type" tag of the type-tagged form.
    virtual std::string_view type_name() const = 0;
};

class TaskArgs : public Payload {
public:
    // BLAKE3 of the compact plain form, 64 lowercase hexadecimal digits.
    virtual dravel_error::Result<std::string> hash() const = 0;
    // Which workers may run a request: only one started for an equal map.
    virtual std::map<std::string, std::string> affinity() const = 0;
};

class TaskResult : public Payload {};
class TaskUpdate : public Payload {};

using SharedArgs = std::shared_ptr<const TaskArgs>;
using SharedResult = std::shared_ptr<const TaskResult>;
using SharedUpdate = std::shared_ptr<const TaskUpdate>;

// A run's outcome.
using Outcome = tl::expected<SharedResult, TaskError>;

// The digest of arguments: BLAKE3 of their compact plain form.
dravel_error::Result<std::string> hash_args(const TaskArgs& args);
// The request hash: BLAKE3 of kind, ":" and the arguments' digest.
std::string request_hash(std::string_view kind, std::string_view args_digest);

// The type-tagged form as text: "type" first, then the value's members in
// declaration order (the form of the cache files).
std::string tagged_text(const Payload& value);
// The type-tagged form as a value tree (members sorted, "type" among them).
dravel_json::Value tagged_value(const Payload& value);

// ---- requests -------------------------------------------------------------

struct TaskRequest {
    TaskRequestId id = 0;
    std::string kind;
    SharedArgs args;
    std::string hash;
    TaskPriority priority = TaskPriority::Normal;
    bool poisonous = false;
    std::uint64_t max_concurrency = 1;

    // "[kind=K, id=N, priority=P, hash=H]" for log lines.
    std::string display() const;
};

using SharedRequest = std::shared_ptr<const TaskRequest>;

// The value tree of a request: the seven members, "args" type-tagged.
dravel_json::Value request_to_value(const TaskRequest& request);
// Reads a request from an object (members in any order, unknown ones
// skipped, all seven required) or an array of the seven values. "args" is
// read through the argument registry.
dravel_error::Result<SharedRequest> request_from_value(const dravel_json::Value& value,
                                                       dravel_json::Road road = dravel_json::Road::Buffered);
bool read_request(const dravel_json::Value& value, dravel_json::ReadCx& cx, SharedRequest& out);

// {"Ok": tagged result} or {"Err": error}.
dravel_json::Value outcome_to_value(const Outcome& outcome);
bool read_outcome(const dravel_json::Value& value, dravel_json::ReadCx& cx, Outcome& out);

// ---- registries -----------------------------------------------------------

namespace registry {

// Reads the rest of a tagged value (its "type" already matched) as one
// concrete type.
template <class T>
using Reader = bool (*)(const dravel_json::Value& tagged, dravel_json::ReadCx& cx, std::shared_ptr<const T>& out);

// One registration. Entries have static storage and are never removed.
template <class T>
struct Entry {
    std::string_view type_name;
    Reader<T> read;
    Entry* next = nullptr;
};

namespace detail {
bool read_tag(const dravel_json::Value& v, dravel_json::ReadCx& cx, std::string_view& name);
std::string unknown_type(std::string_view name, const std::vector<std::string_view>& names);
} // namespace detail

// A process-wide registry. Adding is a lock-free push onto a list, so static
// initializers in any order can feed it; the name map is built from the list
// at the first read and never changes afterwards.
template <class T>
class Registry {
public:
    void add(Entry<T>* entry)
    {
        Entry<T>* head = head_.load(std::memory_order_relaxed);
        do {
            entry->next = head;
        } while (!head_.compare_exchange_weak(head, entry, std::memory_order_release, std::memory_order_relaxed));
    }

    // nullptr when no type of that name was registered.
    Reader<T> find(std::string_view type_name) const
    {
        build();
        auto it = by_name_.find(type_name);
        return it == by_name_.end() ? nullptr : it->second;
    }

    // Every registered name, sorted.
    std::vector<std::string_view> names() const
    {
        build();
        std::vector<std::string_view> out;
        for (const auto& [name, reader] : by_name_) out.push_back(name);
        return out;
    }

    // Reads a type-tagged value: "type" selects the reader.
    bool read(const dravel_json::Value& tagged, dravel_json::ReadCx& cx, std::shared_ptr<const T>& out) const
    {
        std::string_view name;
        if (!detail::read_tag(tagged, cx, name)) return false;
        auto reader = find(name);
        if (!reader) return cx.fail(tagged, detail::unknown_type(name, names()));
        return reader(tagged, cx, out);
    }

    dravel_error::Result<std::shared_ptr<const T>> read(const dravel_json::Value& tagged,
                                                       dravel_json::Road road = dravel_json::Road::Buffered) const
    {
        dravel_json::ReadCx cx(road);
        std::shared_ptr<const T> out;
        if (!read(tagged, cx, out)) return dravel_error::fail(cx.message());
        return out;
    }

    // Parses JSON text and reads it (text road: errors carry their position;
    // only white space may follow the value).
    dravel_error::Result<std::shared_ptr<const T>> read_text(std::string_view text) const
    {
        auto tree = dravel_json::parse(text, dravel_json::Road::Text);
        if (!tree) return dravel_error::fail(tree.error());
        dravel_json::ReadCx cx(dravel_json::Road::Text, text);
        std::shared_ptr<const T> out;
        if (!read(*tree, cx, out)) return dravel_error::fail(cx.message());
        return out;
    }

private:
    void build() const
    {
        std::call_once(built_, [this] {
            for (Entry<T>* e = head_.load(std::memory_order_acquire); e; e = e->next) {
                // The list holds the newest registration first; the first one
                // registered keeps its name.
                by_name_.insert_or_assign(e->type_name, e->read);
            }
        });
    }

    std::atomic<Entry<T>*> head_{nullptr};
    mutable std::once_flag built_;
    mutable std::map<std::string_view, Reader<T>> by_name_;
};

Registry<TaskArgs>& args();
Registry<TaskResult>& results();
Registry<TaskUpdate>& updates();

// Registers an entry from a static initializer.
template <class T>
struct Registration {
    Registration(Registry<T>& registry, Entry<T>& entry) { registry.add(&entry); }
};

} // namespace registry

} // namespace dravel_task::task
