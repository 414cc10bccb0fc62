#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <dravel_json/codec.hpp>

#include "dravel_task/blake3.hpp"
#include "dravel_task/kind.hpp"
#include "dravel_task/task.hpp"
#include "test_kinds.hpp"

using namespace dravel_task::task;
using dravel_task_test::ColorArgs;
using dravel_task_test::ColorTask;
using dravel_task_test::EchoArgs;
using dravel_task_test::EchoTask;
using dravel_task_test::EchoUpdate;

namespace {

// BLAKE3 of a text as the b3sum tool computes it.
std::string b3sum(const std::string& text)
{
    const std::string path = ::testing::TempDir() + "/dravel-task-b3sum-input";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    FILE* p = ::popen(("b3sum --no-names '" + path + "'").c_str(), "r");
    char buf[80] = {};
    const std::size_t n = std::fread(buf, 1, 64, p);
    ::pclose(p);
    return std::string(buf, n);
}

SharedRequest echo_request(TaskRequestId id, std::string text, TaskPriority priority = TaskPriority::Normal)
{
    EchoArgs args;
    args.text = std::move(text);
    auto hash = Typed<EchoTask>::request_hash(args);
    return Typed<EchoTask>::build_request(id, std::move(args), *hash, priority);
}

dravel_json::Value parse(const std::string& text)
{
    auto v = dravel_json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : dravel_json::Value();
}

} // namespace

TEST(TaskHash, MatchesB3sumOfTheSameText)
{
    EchoArgs args;
    args.text = "hello";
    const std::string plain = dravel_json::to_text(args);
    EXPECT_EQ(plain, R"({"text":"hello","delay_ms":0,"fail":false,"crash":false,"updates":0})");
    const std::string digest = b3sum(plain);
    ASSERT_EQ(digest.size(), 64u);
    EXPECT_EQ(*ArgsOf<EchoTask>(args).hash(), digest);
    EXPECT_EQ(*Typed<EchoTask>::request_hash(args), b3sum("echo:" + digest));
    // A unit variant hashes its name with the quotes.
    EXPECT_EQ(*ArgsOf<ColorTask>(ColorArgs::Red).hash(), b3sum("\"Red\""));
}

TEST(TaskHash, OnlyKindAndArgumentsCount)
{
    auto a = echo_request(1, "x", TaskPriority::Low);
    auto b = echo_request(9, "x", TaskPriority::Critical);
    EXPECT_EQ(a->hash, b->hash);
    EXPECT_NE(echo_request(1, "y")->hash, a->hash);
    // The same argument text under another kind is another request.
    EXPECT_NE(request_hash("other", *a->args->hash()), a->hash);
}

TEST(TaskRequest, DisplayAndConstants)
{
    auto r = echo_request(12, "x", TaskPriority::Low);
    EXPECT_EQ(r->display(), "[kind=echo, id=12, priority=Low, hash=" + r->hash + "]");
    EXPECT_EQ(r->max_concurrency, 2u);
    EXPECT_FALSE(r->poisonous);
    EXPECT_EQ(r->args->affinity(), (std::map<std::string, std::string>{{"echo", "true"}}));
}

TEST(TaskRequest, JsonRoundTripAndRefusals)
{
    auto r = echo_request(7, "round");
    const dravel_json::Value v = request_to_value(*r);
    const std::string text = dravel_json::write(v);
    EXPECT_EQ(text.rfind(R"({"args":{"crash":false,"delay_ms":0,"fail":false,"text":"round","type":"EchoArgs","updates":0},)", 0), 0u) << text;
    auto back = request_from_value(parse(text));
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ((*back)->id, 7u);
    EXPECT_EQ((*back)->hash, r->hash);
    EXPECT_EQ((*back)->priority, TaskPriority::Normal);
    ASSERT_TRUE(Typed<EchoTask>::args_of(**back));
    EXPECT_EQ(Typed<EchoTask>::args_of(**back)->text, "round");

    const std::string args = R"("args":{"type":"ColorArgs","Green":null})";
    struct Case {
        std::string json;
        std::string error;  // empty: reads
    };
    const Case cases[] = {
        {R"({"id":1,"kind":"color",)" + args + R"(,"hash":"h","priority":"Low","poisonous":false,"max_concurrency":1,"extra":[1]})", ""},
        {R"({"id":1,"kind":"color",)" + args + R"(,"hash":"h","priority":{"High":null},"poisonous":false,"max_concurrency":1})", ""},
        {R"({"id":1,"kind":"color",)" + args + R"(,"hash":"h","priority":"Low","poisonous":false})", "missing field `max_concurrency`"},
        {R"({"id":1,"kind":"color",)" + args + R"(,"hash":"h","priority":"Urgent","poisonous":false,"max_concurrency":1})",
         "unknown variant `Urgent`, expected one of `Critical`, `High`, `Normal`, `Low`, `Background`"},
        {R"({"id":-1,"kind":"color",)" + args + R"(,"hash":"h","priority":"Low","poisonous":false,"max_concurrency":1})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"id":1.0,"kind":"color",)" + args + R"(,"hash":"h","priority":"Low","poisonous":false,"max_concurrency":1})",
         "invalid type: floating point `1.0`, expected u64"},
        {R"({"id":1,"kind":"color","args":{"Green":null},"hash":"h","priority":"Low","poisonous":false,"max_concurrency":1})",
         "missing field `type`"},
    };
    for (const auto& c : cases) {
        auto read = request_from_value(parse(c.json));
        if (c.error.empty()) {
            EXPECT_TRUE(read) << c.json << ": " << read.error().display();
        } else {
            ASSERT_FALSE(read) << c.json;
            EXPECT_EQ(read.error().display(), c.error) << c.json;
        }
    }
    // The array form: the seven values in declaration order.
    auto arr = request_from_value(parse(R"([3,"color",{"type":"ColorArgs","Red":null},"h","High",true,1])"));
    ASSERT_TRUE(arr) << arr.error().display();
    EXPECT_TRUE((*arr)->poisonous);
    EXPECT_EQ((*arr)->priority, TaskPriority::High);
}

TEST(TaskPayloads, TaggedForms)
{
    EXPECT_EQ(tagged_text(ArgsOf<ColorTask>(ColorArgs::Green)), R"({"type":"ColorArgs","Green":null})");
    EXPECT_EQ(dravel_json::write(tagged_value(ArgsOf<ColorTask>(ColorArgs::Green))),
              R"({"Green":null,"type":"ColorArgs"})");
    EXPECT_EQ(tagged_text(ResultOf<ColorTask>(dravel_task_test::ColorResult{"red"})),
              R"({"type":"ColorResult","name":"red"})");
    EXPECT_EQ(tagged_text(UpdateOf<EchoTask>(EchoUpdate{EchoUpdate::Progress{0.5}})),
              R"({"type":"EchoUpdate","Progress":{"percentage":0.5}})");
    EXPECT_EQ(tagged_text(*make_void_update()), R"({"type":"VoidTaskUpdate"})");

    // Each written form reads back through its registry, on every road.
    auto update = registry::updates().read_text(R"({"type":"EchoUpdate","Progress":{"percentage":0.25}})");
    ASSERT_TRUE(update) << update.error().display();
    auto typed = Typed<EchoTask>::downcast_update(*update);
    ASSERT_TRUE(typed);
    EXPECT_EQ(std::get<EchoUpdate::Progress>(typed->value).percentage, 0.25);
    auto tree = registry::args().read(tagged_value(ArgsOf<ColorTask>(ColorArgs::Red)));
    ASSERT_TRUE(tree);
    EXPECT_EQ(*Typed<ColorTask>::args_of(TaskRequest{0, "color", *tree, "", TaskPriority::Low, false, 1}),
              ColorArgs::Red);
    EXPECT_TRUE(registry::updates().read_text(R"({"type":"VoidTaskUpdate"})"));
}

TEST(TaskPayloads, RegistryRefusals)
{
    // Each registry holds its own role's names only.
    auto wrong_role = registry::results().read(parse(R"({"type":"ColorArgs","Red":null})"));
    ASSERT_FALSE(wrong_role);
    EXPECT_EQ(wrong_role.error().display(), "unknown variant `ColorArgs`, expected `ColorResult` or `EchoResult`");

    // Kinds without progress refuse every update that names them.
    EXPECT_FALSE(registry::updates().read(parse(R"({"type":"ColorUpdate"})")));
    // Cache files: white space may follow the value, nothing else.
    EXPECT_TRUE(registry::results().read_text("{\"type\":\"ColorResult\",\"name\":\"x\"}\n"));
    auto trailing = registry::results().read_text(R"({"type":"ColorResult","name":"x"}x)");
    ASSERT_FALSE(trailing);
    EXPECT_NE(trailing.error().display().find("trailing characters"), std::string::npos);
    auto missing = registry::results().read_text(R"({"type":"ColorResult"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "missing field `name` at line 1 column 22");
}

TEST(TaskPayloads, DowncastsRefuseOtherTypes)
{
    SharedResult color = Typed<ColorTask>::make_result(dravel_task_test::ColorResult{"red"});
    auto ok = Typed<ColorTask>::downcast_result(color);
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)->name, "red");
    auto wrong = Typed<EchoTask>::downcast_result(color);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().display(), "Executor returned a result of unexpected type for task echo");
    auto update = Typed<EchoTask>::downcast_update(make_void_update());
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().display(), "update is not of type dravel_task_test::EchoTask::Update");
}

TEST(TaskErrors, TextAndJson)
{
    struct Case {
        TaskError error;
        const char* text;
        const char* json;
    };
    const Case cases[] = {
        {cancelled_error(), "cancelled", R"("Cancelled")"},
        {busy_error(), "busy", R"("Busy")"},
        {crashed_error(), "crashed", R"("Crashed")"},
        {other_error("Failed to create decoder"), "other Failed to create decoder", R"({"Other":"Failed to create decoder"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(c.error), c.text);
        EXPECT_EQ(dravel_json::to_tree_text(c.error), c.json);
        auto back = dravel_json::from_text<TaskError>(c.json);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.error);
    }
    EXPECT_FALSE(dravel_json::from_text<TaskError>(R"({"Other":1})"));
    EXPECT_FALSE(dravel_json::from_text<TaskError>(R"("Lost")"));

    // A run's outcome: {"Ok": tagged result} or {"Err": error}.
    dravel_json::ReadCx cx(dravel_json::Road::Buffered);
    Outcome out;
    ASSERT_TRUE(read_outcome(parse(R"({"Err":"Busy"})"), cx, out));
    ASSERT_FALSE(out);
    EXPECT_EQ(error_text(out.error()), "busy");
    ASSERT_TRUE(read_outcome(outcome_to_value(Typed<ColorTask>::make_result({"green"})), cx, out));
    ASSERT_TRUE(out);
    EXPECT_EQ((*Typed<ColorTask>::downcast_result(*out))->name, "green");
    dravel_json::ReadCx cx2(dravel_json::Road::Buffered);
    EXPECT_FALSE(read_outcome(parse(R"("Ok")"), cx2, out));
}
