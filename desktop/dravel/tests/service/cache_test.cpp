#include <fstream>

#include <dravel_task/manager.hpp>

#include "support.hpp"
#include "tasks/actors/cache.hpp"
#include "test_kinds.hpp"

using namespace service_test;
using namespace dravel_task::task;
namespace cache = dravel::tasks::actors::cache;
namespace fs = std::filesystem;
using dravel_task_test::ColorArgs;
using dravel_task_test::ColorTask;

namespace {

fs::path scratch()
{
    char tmpl[] = "/tmp/dravel-cache-test-XXXXXX";
    return ::mkdtemp(tmpl);
}

struct Cache {
    fs::path base = scratch();
    std::unique_ptr<dravel_async::Runtime> rt = *dravel_async::Runtime::start({.worker_threads = 2});
    std::shared_ptr<cache::CacheActorHandle> handle;

    explicit Cache(cache::CacheOptions options = {})
    {
        LogCapture::instance();
        if (options.cache_dir.empty()) options.cache_dir = base;
        if (options.version.empty()) options.version = "0.13.1";
        if (options.scope.empty()) options.scope = "prod";
        handle = cache::spawn(rt->executor(), rt->blocking_pool(), options);
    }
    ~Cache()
    {
        rt.reset();
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    fs::path tasks() const { return base / "0.13.1___prod" / "tasks"; }
    bool ready() { return eventually([&] { return !handle->version_dir().empty(); }); }
};

// Counts the runs that reach it; answers ColorTask requests.
struct CountingExecutor final : Executor {
    std::atomic<int> runs{0};
    bool supports(std::string_view) const override { return true; }
    Awaitable<Outcome> execute(SharedRequest r) override
    {
        ++runs;
        co_return Typed<ColorTask>::make_result({*Typed<ColorTask>::args_of(*r) == ColorArgs::Red ? "red" : "green"});
    }
    Awaitable<tl::expected<void, TaskError>> set_priority(TaskRequestId, TaskPriority) override
    {
        co_return tl::expected<void, TaskError>{};
    }
    Awaitable<dravel_error::Result<void>> cancel(TaskRequestId) override { co_return dravel_error::Result<void>{}; }
};

SharedRequest red(TaskRequestId id)
{
    return Typed<ColorTask>::build_request(id, ColorArgs::Red, *Typed<ColorTask>::request_hash(ColorArgs::Red),
                                           TaskPriority::Low);
}

void touch(const fs::path& p, std::size_t size, int age_seconds)
{
    std::ofstream(p) << std::string(size, 'x');
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
}

std::size_t count_files(const fs::path& dir)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

} // namespace

TEST(ResultCache, ACachedResultAnswersWithoutRunningAgain)
{
    Cache c;
    ASSERT_TRUE(c.ready());
    auto executor = std::make_shared<CountingExecutor>();
    {
        TaskManager manager(c.handle, {executor});
        auto r = c.rt->block_on(manager.run<ColorTask>(red(1)));
        ASSERT_TRUE(r && *r);
    }
    EXPECT_EQ(executor->runs, 1);
    const auto file = c.tasks() / red(1)->hash;
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, R"({"type":"ColorResult","name":"red"})");
    EXPECT_EQ(count_files(c.tasks()), 1u);  // no temporary file left beside it

    // A later program start reads it back from the file.
    auto again = cache::spawn(c.rt->executor(), c.rt->blocking_pool(),
                              cache::CacheOptions{.cache_dir = c.base, .version = "0.13.1", .scope = "prod"});
    ASSERT_TRUE(eventually([&] { return !again->version_dir().empty(); }));
    TaskManager manager(again, {executor});
    auto r = c.rt->block_on(manager.run<ColorTask>(red(2)));
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((**r)->name, "red");
    EXPECT_EQ(executor->runs, 1);
}

TEST(ResultCache, BrokenAndMissingEntries)
{
    Cache c;
    ASSERT_TRUE(c.ready());
    auto get = [&](const std::string& hash) { return *c.rt->block_on(c.handle->get(hash)); };
    EXPECT_EQ(get("0000"), nullptr);
    for (const char* text : {R"({"type":"ColorResult","name":"x"}x)", R"({"type":"Unknown"})"}) {
        std::ofstream(c.tasks() / "broken") << text;
        EXPECT_EQ(get("broken"), nullptr);
        EXPECT_TRUE(LogCapture::instance().wait_for("Failed to deserialize task cache file: "));
        // A broken entry stays until it is replaced or collected.
        EXPECT_TRUE(fs::exists(c.tasks() / "broken"));
    }
    std::ofstream(c.tasks() / "spaced") << "{\"type\":\"ColorResult\",\"name\":\"x\"}\n";
    EXPECT_NE(get("spaced"), nullptr);
    c.rt->block_on(c.handle->remove("never-written"));
    EXPECT_TRUE(LogCapture::instance().wait_for("Failed to remove task cache file: "));
}

TEST(ResultCache, GarbageCollectionKeepsTheNewest)
{
    struct Case {
        std::size_t files;
        std::size_t file_size;
        std::uint64_t max_mb;
        std::uint64_t max_entries;
        std::size_t removed;
    };
    const Case cases[] = {
        {10001, 0, 1024, 10000, 1},
        {10000, 0, 1024, 10000, 0},
        {4, 1 << 20, 2, 10000, 2},   // 4 MiB over a 2 MB limit: the two oldest go
        {2, 1 << 20, 2, 10000, 0},   // exactly at the limit stays
        {0, 0, 1024, 10000, 0},
    };
    for (const auto& c : cases) {
        const auto dir = scratch();
        for (std::size_t i = 0; i < c.files; ++i) touch(dir / std::to_string(i), c.file_size, 100000 - static_cast<int>(i));
        auto removed = cache::run_cache_gc(dir, c.max_mb, c.max_entries);
        ASSERT_TRUE(removed) << removed.error().display();
        EXPECT_EQ(*removed, c.removed) << c.files;
        for (std::size_t i = 0; i < c.removed; ++i) EXPECT_FALSE(fs::exists(dir / std::to_string(i)));
        if (c.files > c.removed) EXPECT_TRUE(fs::exists(dir / std::to_string(c.removed)));
        fs::remove_all(dir);
    }
}

TEST(ResultCache, TheActorCollectsAtStart)
{
    const auto base = scratch();
    const auto tasks = base / "0.13.1___prod" / "tasks";
    fs::create_directories(tasks);
    for (int i = 0; i < 10001; ++i) touch(tasks / std::to_string(i), 0, 100000 - i);
    Cache c(cache::CacheOptions{.cache_dir = base, .version = "0.13.1", .scope = "prod"});
    ASSERT_TRUE(eventually([&] { return count_files(tasks) == 10000; }));
    EXPECT_FALSE(fs::exists(tasks / "0"));
    fs::remove_all(base);
}

TEST(ResultCache, OtherVersionsOfThisScopeGo)
{
    EXPECT_EQ(cache::CacheOptions{}.other_versions_after, std::chrono::seconds(10));
    const auto base = scratch();
    for (auto name : {"0.12.0___prod", "0.12.0___prod___x", "0.13.1___prod", "0.12.0___dev", "backup"})
        fs::create_directories(base / name / "tasks");
    std::ofstream(base / "0.11.0___prod") << "a file";
    Cache c(cache::CacheOptions{.cache_dir = base, .version = "0.13.1", .scope = "prod",
                                .other_versions_after = std::chrono::milliseconds(200)});
    ASSERT_TRUE(c.ready());
    EXPECT_TRUE(fs::exists(base / "0.12.0___prod"));
    ASSERT_TRUE(eventually([&] { return !fs::exists(base / "0.12.0___prod___x") && !fs::exists(base / "0.12.0___prod"); }));
    for (auto name : {"0.13.1___prod", "0.12.0___dev", "backup", "0.11.0___prod"}) EXPECT_TRUE(fs::exists(base / name)) << name;
    fs::remove_all(base);
}

TEST(ResultCache, AVersionFolderThatCannotBeMade)
{
    const auto base = scratch();
    std::ofstream(base / "0.13.1___prod") << "in the way";
    Cache c(cache::CacheOptions{.cache_dir = base, .version = "0.13.1", .scope = "prod"});
    EXPECT_TRUE(LogCapture::instance().wait_for("Failed to initialize cache actor: "));
    EXPECT_EQ(*c.rt->block_on(c.handle->get("x")), nullptr);
    EXPECT_TRUE(LogCapture::instance().wait_for("Unable to get cache entry, no cache directory set"));
    fs::remove_all(base);
}
