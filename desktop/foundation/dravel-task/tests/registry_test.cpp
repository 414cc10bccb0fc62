#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "dravel_task/blake3.hpp"
#include "dravel_task/task.hpp"

using namespace dravel_task::task;

namespace {

struct NumberArgs final : TaskArgs {
    std::int64_t n = 0;
    void write_json(dravel_json::TextWriter& w) const override { w.begin_object().key("n").i64(n).end_object(); }
    std::type_index type_id() const override { return typeid(NumberArgs); }
    dravel_error::Result<std::string> hash() const override { return hash_args(*this); }
    std::map<std::string, std::string> affinity() const override { return {}; }
    std::string_view type_name() const override { return "NumberArgs"; }
};

template <int N>
dravel_error::Result<std::unique_ptr<TaskArgs>> read_tagged(const dravel_json::Value&)
{
    auto a = std::make_unique<NumberArgs>();
    a->n = N;
    return std::unique_ptr<TaskArgs>(std::move(a));
}

} // namespace

TEST(TaskRegistry, ConcurrentRegistrationsAreAllFound)
{
    registry::Registry<TaskArgs> reg;
    static const std::string names[8] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"};
    static registry::Entry<TaskArgs> entries[8] = {
        {names[0], &read_tagged<0>}, {names[1], &read_tagged<1>}, {names[2], &read_tagged<2>},
        {names[3], &read_tagged<3>}, {names[4], &read_tagged<4>}, {names[5], &read_tagged<5>},
        {names[6], &read_tagged<6>}, {names[7], &read_tagged<7>},
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { reg.add(&entries[i]); });
    for (auto& t : threads) t.join();

    for (int i = 0; i < 8; ++i) {
        auto value = reg.read(names[i], dravel_json::Value());
        ASSERT_TRUE(value) << names[i];
        EXPECT_EQ(static_cast<NumberArgs&>(**value).n, i);
    }
    auto unknown = reg.read("a8", dravel_json::Value());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().display(), "unknown type name: a8");
}

TEST(TaskRegistry, HashIsBlake3OfCompactJson)
{
    NumberArgs a;
    a.n = 42;
    auto h = a.hash();
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, dravel_task::blake3_hex(R"({"n":42})"));
    NumberArgs b;
    b.n = 42;
    EXPECT_EQ(*b.hash(), *h);
    b.n = 43;
    EXPECT_NE(*b.hash(), *h);
}
