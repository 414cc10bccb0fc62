#pragma once

// Task kinds and their typed operations. Free of Boost.Asio.
//
// A kind is a type that names its values and the constants every request of
// it carries:
//
//   struct ReadDiskStatsTask {
//       static constexpr std::string_view kind = "read_disk_stats";
//       static constexpr std::string_view path = "dravel::tasks::read_disk_stats::ReadDiskStatsTask";
//       using Args = ReadDiskStatsTaskArgs;      // generated (schema) types, or any type with
//       using Result = DiskStats;                // read_json / write_json found by ADL
//       using Update = dravel_task::task::NoUpdate;
//       static constexpr std::string_view update_name = "ReadDiskStatsTaskUpdate";  // NoUpdate only
//       static constexpr TaskPriority priority = TaskPriority::Low;
//       static constexpr bool poisonous = false;
//       static constexpr std::uint64_t max_concurrency = 4;
//       static constexpr CachePolicy cache_policy = CachePolicy::Never;
//       static std::map<std::string, std::string> affinity(const Args& args);
//   };
//
// Its run function and registration live in the kind's .cpp (runner.hpp).

#include <concepts>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <dravel_json/codec.hpp>
#include <dravel_task/blake3.hpp>
#include <dravel_task/task.hpp>

namespace dravel_task::task {

// Whether the manager may answer a request from the result cache and store
// its result there.
enum class CachePolicy : std::uint8_t {
    // Results describe the moment they were made (permissions, disk space):
    // never read from or written to the cache. A running identical request
    // is still joined.
    Never,
    // Results stay valid for the life of a program version.
    Always,
};

// The update type of a kind that reports no progress: no value exists, and
// every update naming the kind's update type is refused.
struct NoUpdate {
    friend bool operator==(const NoUpdate&, const NoUpdate&) = default;
};

namespace detail {

template <class T>
concept RecordPayload = std::same_as<std::remove_cvref_t<decltype(T::descriptor())>, dravel_json::RecordDesc>;
template <class T>
concept EnumPayload = std::same_as<std::remove_cvref_t<decltype(T::descriptor())>, dravel_json::EnumDesc>;
template <class T>
concept PlainEnumPayload = std::is_enum_v<T>;

// The registry name of a generated type: its descriptor's name.
template <class T>
std::string_view payload_name()
{
    if constexpr (PlainEnumPayload<T>) {
        return descriptor(T{}).name;
    } else {
        return T::descriptor().name;
    }
}

// Reads a T from the tagged form. A record skips "type" like any unknown
// member; an enum is read from the members other than "type".
template <class T>
bool read_untagged(const dravel_json::Value& tagged, dravel_json::ReadCx& cx, T& out)
{
    using dravel_json::read_json;
    if constexpr (RecordPayload<T>) {
        return read_json(tagged, cx, out);
    } else {
        if (!tagged.is_object()) return read_json(tagged, cx, out);
        dravel_json::Value rest = dravel_json::Value::object({});
        for (const auto& m : tagged.object()) {
            if (m.key != "type") rest.push_member(m.key, m.value);
        }
        rest.set_end_offset(tagged.end_offset());
        return read_json(rest, cx, out);
    }
}

template <class T, class Base>
class Box : public Base {
public:
    explicit Box(T value) : value_(std::move(value)) {}
    const T& value() const { return value_; }
    void write_json(dravel_json::TextWriter& out) const override
    {
        using dravel_json::write_json;
        write_json(out, value_);
    }
    void write_value(dravel_json::Value& out) const override
    {
        using dravel_json::write_json;
        write_json(out, value_);
    }
    std::type_index type_id() const override { return typeid(*this); }
    std::string_view type_name() const override { return payload_name<T>(); }

protected:
    T value_;
};

} // namespace detail

// The one VoidTaskUpdate value.
SharedUpdate make_void_update();

// The concrete payload types of a kind, behind the interfaces.
template <class Task>
class ArgsOf final : public detail::Box<typename Task::Args, TaskArgs> {
public:
    using detail::Box<typename Task::Args, TaskArgs>::Box;
    dravel_error::Result<std::string> hash() const override { return hash_args(*this); }
    std::map<std::string, std::string> affinity() const override { return Task::affinity(this->value_); }
};

template <class Task>
class ResultOf final : public detail::Box<typename Task::Result, TaskResult> {
public:
    using detail::Box<typename Task::Result, TaskResult>::Box;
};

template <class Task>
class UpdateOf final : public detail::Box<typename Task::Update, TaskUpdate> {
public:
    using detail::Box<typename Task::Update, TaskUpdate>::Box;
};

// The typed operations of a kind.
template <class Task>
struct Typed {
    using Args = typename Task::Args;
    using Result = typename Task::Result;
    using Update = typename Task::Update;

    static std::string_view args_name() { return detail::payload_name<Args>(); }
    static std::string_view result_name() { return detail::payload_name<Result>(); }
    static std::string_view update_name()
    {
        if constexpr (std::is_same_v<Update, NoUpdate>) {
            return Task::update_name;
        } else {
            return detail::payload_name<Update>();
        }
    }

    // The request hash of these arguments under this kind.
    static dravel_error::Result<std::string> request_hash(const Args& args)
    {
        auto digest = ArgsOf<Task>(args).hash();
        if (!digest) return dravel_error::fail(digest.error());
        return task::request_hash(Task::kind, *digest);
    }

    // A request with the kind's constants. The hash comes from request_hash.
    static SharedRequest build_request(TaskRequestId id, Args args, std::string hash, TaskPriority priority)
    {
        auto r = std::make_shared<TaskRequest>();
        r->id = id;
        r->kind = std::string(Task::kind);
        r->args = std::make_shared<const ArgsOf<Task>>(std::move(args));
        r->hash = std::move(hash);
        r->priority = priority;
        r->poisonous = Task::poisonous;
        r->max_concurrency = Task::max_concurrency;
        return r;
    }

    static SharedResult make_result(Result value) { return std::make_shared<const ResultOf<Task>>(std::move(value)); }
    static SharedUpdate make_update(Update value)
        requires(!std::is_same_v<Update, NoUpdate>)
    {
        return std::make_shared<const UpdateOf<Task>>(std::move(value));
    }

    // The arguments of a request of this kind, or nullptr for another type.
    static const Args* args_of(const TaskRequest& request)
    {
        if (!request.args || request.args->type_id() != typeid(ArgsOf<Task>)) return nullptr;
        return &static_cast<const ArgsOf<Task>&>(*request.args).value();
    }

    // A shared handle on the typed value, sharing the given result.
    static dravel_error::Result<std::shared_ptr<const Result>> downcast_result(const SharedResult& result)
    {
        if (!result || result->type_id() != typeid(ResultOf<Task>)) {
            return dravel_error::fail("Executor returned a result of unexpected type for task " +
                                      std::string(Task::kind));
        }
        const auto& box = static_cast<const ResultOf<Task>&>(*result);
        return std::shared_ptr<const Result>(result, &box.value());
    }

    static dravel_error::Result<Update> downcast_update(const SharedUpdate& update)
    {
        if constexpr (!std::is_same_v<Update, NoUpdate>) {
            if (update && update->type_id() == typeid(UpdateOf<Task>)) {
                return static_cast<const UpdateOf<Task>&>(*update).value();
            }
        }
        return dravel_error::fail("update is not of type " + std::string(Task::path) + "::Update");
    }
};

namespace detail {

template <class T, class Box, class Iface>
bool read_box(const dravel_json::Value& tagged, dravel_json::ReadCx& cx, std::shared_ptr<const Iface>& out)
{
    T value{};
    if (!read_untagged(tagged, cx, value)) return false;
    out = std::make_shared<const Box>(std::move(value));
    return true;
}

bool refuse_update(std::string_view name, const dravel_json::Value& tagged, dravel_json::ReadCx& cx);

template <class Task>
bool read_no_update(const dravel_json::Value& tagged, dravel_json::ReadCx& cx, SharedUpdate&)
{
    return refuse_update(Task::update_name, tagged, cx);
}

} // namespace detail

// Registers a kind's argument, result and update types with the registries.
// One static instance per kind (runner.hpp's TaskRegistration makes it).
template <class Task>
struct PayloadRegistration {
    PayloadRegistration()
    {
        using T = Typed<Task>;
        static registry::Entry<TaskArgs> args{
            T::args_name(), &detail::read_box<typename Task::Args, ArgsOf<Task>, TaskArgs>};
        static registry::Entry<TaskResult> result{
            T::result_name(), &detail::read_box<typename Task::Result, ResultOf<Task>, TaskResult>};
        registry::args().add(&args);
        registry::results().add(&result);
        if constexpr (std::is_same_v<typename Task::Update, NoUpdate>) {
            static registry::Entry<TaskUpdate> update{T::update_name(), &detail::read_no_update<Task>};
            registry::updates().add(&update);
        } else {
            static registry::Entry<TaskUpdate> update{
                T::update_name(), &detail::read_box<typename Task::Update, UpdateOf<Task>, TaskUpdate>};
            registry::updates().add(&update);
        }
    }
};

} // namespace dravel_task::task
