#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include <dravel_error/error.hpp>
#include <dravel_json/json.hpp>

namespace dravel_task::task {

// Task arguments of any kind, carried without knowing their type.
class TaskArgs {
public:
    virtual ~TaskArgs() = default;
    virtual void write_json(dravel_json::TextWriter& out) const = 0;
    // The concrete type, so a task can recover its own arguments.
    virtual std::type_index type_id() const = 0;
    virtual dravel_error::Result<std::string> hash() const = 0;
    virtual std::map<std::string, std::string> affinity() const = 0;
    // Also the registry key and the "type" tag of serialised arguments.
    virtual std::string_view type_name() const = 0;
};

class TaskResult {
public:
    virtual ~TaskResult() = default;
    virtual void write_json(dravel_json::TextWriter& out) const = 0;
    virtual std::type_index type_id() const = 0;
    virtual std::string_view type_name() const = 0;
};

class TaskUpdate {
public:
    virtual ~TaskUpdate() = default;
    virtual void write_json(dravel_json::TextWriter& out) const = 0;
    virtual std::type_index type_id() const = 0;
    virtual std::string_view type_name() const = 0;
};

// The digest of arguments: BLAKE3 of their compact JSON form, as 64 lowercase
// hexadecimal characters.
dravel_error::Result<std::string> hash_args(const TaskArgs& args);

namespace registry {

template <class T>
using Reader = dravel_error::Result<std::unique_ptr<T>> (*)(const dravel_json::Value&);

// One registration. Entries have static storage and are never removed.
template <class T>
struct Entry {
    std::string_view type_name;
    Reader<T> read;
    Entry* next = nullptr;
};

// A process-wide registry. Adding is a lock-free push onto a list, so static
// initializers in any order can feed it; the name map is built from the list
// at the first read.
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
        std::call_once(built_, [this] {
            for (Entry<T>* e = head_.load(std::memory_order_acquire); e; e = e->next) {
                // The list holds the newest registration first; the first one wins.
                by_name_.emplace(std::string(e->type_name), e->read);
            }
        });
        auto it = by_name_.find(std::string(type_name));
        return it == by_name_.end() ? nullptr : it->second;
    }

    dravel_error::Result<std::unique_ptr<T>> read(std::string_view type_name, const dravel_json::Value& value) const
    {
        auto reader = find(type_name);
        if (!reader) return dravel_error::fail("unknown type name: " + std::string(type_name));
        return reader(value);
    }

private:
    std::atomic<Entry<T>*> head_{nullptr};
    mutable std::once_flag built_;
    mutable std::unordered_map<std::string, Reader<T>> by_name_;
};

Registry<TaskArgs>& args();
Registry<TaskResult>& results();
Registry<TaskUpdate>& updates();

// Registers an entry from a static initializer:
//   static Entry<TaskArgs> e{"MyArgs", &read_my_args};
//   static Registration<TaskArgs> r{args(), e};
template <class T>
struct Registration {
    Registration(Registry<T>& registry, Entry<T>& entry) { registry.add(&entry); }
};

} // namespace registry

} // namespace dravel_task::task
