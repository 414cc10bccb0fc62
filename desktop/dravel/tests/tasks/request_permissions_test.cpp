#include <gtest/gtest.h>

#include <dravel_task/blake3.hpp>

#include "tasks/request_permissions.hpp"

using namespace dravel::tasks::request_permissions;
namespace registry = dravel_task::task::registry;

namespace {
constexpr PermissionKind kAll[] = {PermissionKind::Screen, PermissionKind::Camera, PermissionKind::Microphone,
                                   PermissionKind::Accessibility};

std::string json_of(const dravel_task::task::TaskArgs& a)
{
    dravel_json::TextWriter w;
    a.write_json(w);
    return w.take();
}
} // namespace

TEST(PermissionKinds, WrittenAsTheirNamesAndReadBack)
{
    const char* names[] = {"\"Screen\"", "\"Camera\"", "\"Microphone\"", "\"Accessibility\""};
    for (std::size_t i = 0; i < 4; ++i) {
        const RequestPermissionsTaskArgs args(kAll[i]);
        const std::string text = json_of(args);
        EXPECT_EQ(text, names[i]);
        auto value = dravel_json::parse(text);
        ASSERT_TRUE(value);
        auto back = RequestPermissionsTaskArgs::from_json(*value);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->kind(), kAll[i]);
    }
}

TEST(PermissionKinds, UnknownNamesListTheAcceptedOnes)
{
    for (const char* bad : {"camera", " Camera", "Cameras", ""}) {
        auto r = kind_from_name(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().display(), std::string("unknown variant `") + bad +
                                           "`, expected one of `Screen`, `Camera`, `Microphone`, `Accessibility`");
    }
    auto number = RequestPermissionsTaskArgs::from_json(dravel_json::Value::u64(1));
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error().display(), "invalid type: integer `1`, expected string or map");
    auto wrapped = RequestPermissionsTaskArgs::from_json(*dravel_json::parse(R"({"Cameras":null})"));
    ASSERT_FALSE(wrapped);
    EXPECT_NE(wrapped.error().display().find("unknown variant `Cameras`"), std::string::npos);
}

TEST(PermissionKinds, HashesAndAffinity)
{
    for (auto kind : kAll) {
        const RequestPermissionsTaskArgs a(kind), b(kind);
        ASSERT_TRUE(a.hash());
        EXPECT_EQ(*a.hash(), *b.hash());
        EXPECT_EQ(*a.hash(), dravel_task::blake3_hex(json_of(a)));
        EXPECT_EQ(a.affinity(), (std::map<std::string, std::string>{{"request_permissions", "true"}}));
    }
    EXPECT_NE(*RequestPermissionsTaskArgs(PermissionKind::Screen).hash(),
              *RequestPermissionsTaskArgs(PermissionKind::Camera).hash());
}

TEST(PermissionKinds, RegisteredAtStartUp)
{
    auto args = registry::args().read("RequestPermissionsTaskArgs", dravel_json::Value::string("Microphone"));
    ASSERT_TRUE(args);
    EXPECT_EQ((*args)->type_id(), std::type_index(typeid(RequestPermissionsTaskArgs)));
    EXPECT_EQ(static_cast<RequestPermissionsTaskArgs&>(**args).kind(), PermissionKind::Microphone);

    auto parsed = dravel_json::parse(R"({"granted":true})");
    ASSERT_TRUE(parsed);
    auto result = registry::results().read("RequestPermissionsTaskResult", *parsed);
    ASSERT_TRUE(result);
    EXPECT_TRUE(static_cast<RequestPermissionsTaskResult&>(**result).granted);

    EXPECT_FALSE(registry::updates().read("RequestPermissionsTaskUpdate", dravel_json::Value::empty_object()));
    EXPECT_FALSE(registry::updates().read("RequestPermissionsTaskUpdate", dravel_json::Value::string("Any")));
}

TEST(PermissionKinds, ResultJsonForm)
{
    dravel_json::TextWriter w;
    RequestPermissionsTaskResult(false).write_json(w);
    EXPECT_EQ(w.take(), R"({"granted":false})");

    struct Case {
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {R"({})", "missing field `granted`"},
        {R"({"granted":1})", "invalid type: integer `1`, expected a boolean"},
        {R"("granted")", "invalid type: string \"granted\", expected struct RequestPermissionsTaskResult"},
    };
    for (const auto& c : cases) {
        auto v = dravel_json::parse(c.json);
        ASSERT_TRUE(v);
        auto r = RequestPermissionsTaskResult::from_json(*v);
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().display(), c.error);
    }
    // The sequence form of a record reads like the object form.
    auto seq = RequestPermissionsTaskResult::from_json(*dravel_json::parse("[true]"));
    ASSERT_TRUE(seq);
    EXPECT_TRUE(seq->granted);
}
