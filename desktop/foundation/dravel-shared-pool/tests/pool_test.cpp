#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dravel_shared_pool/pool.hpp"

using namespace dravel_shared_pool;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

namespace {

// Scopes carry the pid so that concurrent runs never share objects.
std::string scope_for(const char* base) { return std::string(base) + "-t" + std::to_string(::getpid()); }

struct FakeClock {
    steady_clock::time_point now = steady_clock::time_point{} + 10h;
    Clock fn()
    {
        return [this] { return now; };
    }
};

std::string shm_path(const std::string& id) { return "/dev/shm/" + SharedMemory::mapping_name(id); }

bool shm_exists(const std::string& id)
{
    struct stat st {};
    return ::stat(shm_path(id).c_str(), &st) == 0;
}

void fill(std::span<std::byte> bytes, unsigned seed)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>((i * 31 + seed) & 0xff);
}

// ---- a producer in another process -------------------------------------
// The test binary re-runs itself with DRAVEL_POOL_CHILD set; this object
// then plays the producer and exits before any test runs.
struct ChildProducer {
    ChildProducer()
    {
        const char* scope = std::getenv("DRAVEL_POOL_CHILD");
        if (!scope) return;
        int code = run(scope);
        std::fflush(stdout);
        std::_Exit(code);
    }

    static int run(const std::string& scope)
    {
        ProducerPool pool(ProducerPoolOptions{0, scope, false});
        auto buffer = pool.allocate(1 << 20);
        if (!buffer) return 2;
        fill(buffer->as_mut_slice(), 7);
        const auto& ref = buffer->shared_ref();
        std::printf("%llu %llu %u\n", static_cast<unsigned long long>(ref.size),
                    static_cast<unsigned long long>(ref.index), ref.version);
        std::fflush(stdout);
        char line[64];
        // "again": hand the buffer back and ask for one of the same size
        // while the consumer still holds the first.
        if (!std::fgets(line, sizeof line, stdin)) return 3;
        { auto returned = std::move(*buffer); }
        auto second = pool.allocate(1 << 20);
        if (!second) return 4;
        std::printf("%llu\n", static_cast<unsigned long long>(second->shared_ref().index));
        std::fflush(stdout);
        // "third": the consumer has let its view go but keeps the mapping
        // and the lock file open; neither may keep the buffer from coming back.
        if (!std::fgets(line, sizeof line, stdin)) return 5;
        auto third = pool.allocate(1 << 20);
        if (!third) return 6;
        std::printf("%llu %u\n", static_cast<unsigned long long>(third->shared_ref().index),
                    third->shared_ref().version);
        std::fflush(stdout);
        if (!std::fgets(line, sizeof line, stdin)) return 7;
        return 0;
    }
};
const ChildProducer g_child;

struct Child {
    pid_t pid = -1;
    FILE* to = nullptr;
    FILE* from = nullptr;

    explicit Child(const std::string& scope)
    {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::setenv("DRAVEL_POOL_CHILD", scope.c_str(), 1);
            char* argv[] = {const_cast<char*>("pool-child"), nullptr};
            ::execv("/proc/self/exe", argv);
            std::_Exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to = ::fdopen(in[1], "w");
        from = ::fdopen(out[0], "r");
    }
    std::string line()
    {
        char buf[128] = {};
        if (!std::fgets(buf, sizeof buf, from)) return {};
        return buf;
    }
    void say(const char* s)
    {
        std::fputs(s, to);
        std::fflush(to);
    }
    int wait()
    {
        if (to) std::fclose(to);
        to = nullptr;
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (from) std::fclose(from);
        from = nullptr;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Child()
    {
        if (from || to) wait();
    }
};

} // namespace

TEST(SharedBufferRefTest, ScopeRules)
{
    const std::pair<const char*, const char*> refused[] = {
        {"a:b_c", "Scope cannot contain ':'"},
        {"a_b", "Scope cannot contain '_'"},
        {":", "Scope cannot contain ':'"},
    };
    for (const auto& [scope, text] : refused) {
        auto r = SharedBufferRef::create(scope, 1, 0, 0);
        ASSERT_FALSE(r) << scope;
        EXPECT_EQ(r.error().display(), text);
        // The same refusal on every allocation, and no object is made.
        auto b = ProducerPool(ProducerPoolOptions{1000, scope, false}).allocate(16);
        ASSERT_FALSE(b);
        EXPECT_EQ(b.error().display(), text);
    }
    auto ok = SharedBufferRef::create("playback-prod", 8294400, 0, 0);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->buffer_id(), "playback-prod_8294400_0");
}

TEST(ProducerPoolTest, FirstAllocationNamesLayoutAndMode)
{
    const std::string scope = scope_for("playback");
    ProducerPool pool(ProducerPoolOptions{1000, scope, false});
    auto buffer = pool.allocate(8294400);
    ASSERT_TRUE(buffer) << buffer.error().display();
    EXPECT_EQ(buffer->shared_ref(), (SharedBufferRef{scope, 8294400, 0, 0}));
    EXPECT_EQ(buffer->as_slice().size(), 8294400u);

    const std::string id = scope + "_8294400_0";
    struct stat st {};
    ASSERT_EQ(::stat(shm_path(id).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 8294404);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto opened = SharedMemory::open(id, 8294400);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->version(), 0u);

    auto lock = buffer->shared_ref().named_lock(false);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->path().filename().string().find("dravel-shm-" + id), 0u) << lock->path();
}

TEST(ProducerPoolTest, IndexesPerExactSize)
{
    ProducerPool pool(ProducerPoolOptions{1000, scope_for("idx"), false});
    auto a = pool.allocate(64);
    auto b = pool.allocate(64);
    auto c = pool.allocate(128);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->shared_ref().index, 0u);
    EXPECT_EQ(b->shared_ref().index, 1u);
    EXPECT_EQ(c->shared_ref().index, 0u);

    auto zero = pool.allocate(0);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().display(), "Size must be greater than 0");
}

TEST(ProducerPoolTest, ReuseCountsFromHandOut)
{
    struct Case {
        std::chrono::milliseconds handed_out_ago;
        std::chrono::milliseconds returned_ago;
        std::uint64_t expected_index;
        std::uint32_t expected_version;
    };
    const Case cases[] = {
        {1500ms, 100ms, 0, 1},
        {1000ms, 0ms, 0, 1},
        {999ms, 0ms, 1, 0},
        {600ms, 100ms, 1, 0},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        ProducerPool pool(ProducerPoolOptions{1000, scope_for("reuse"), false}, clock.fn());
        {
            auto first = pool.allocate(32);
            ASSERT_TRUE(first);
            clock.now += c.handed_out_ago - c.returned_ago;
        }
        clock.now += c.returned_ago;
        auto next = pool.allocate(32);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->shared_ref().index, c.expected_index) << c.handed_out_ago.count();
        EXPECT_EQ(next->shared_ref().version, c.expected_version);
        auto header = SharedMemory::open(next->shared_ref().buffer_id(), 32);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->version(), c.expected_version);
    }
}

TEST(ProducerPoolTest, BufferHeldByConsumerIsNeverReused)
{
    FakeClock clock;
    ProducerPool pool(ProducerPoolOptions{1000, scope_for("held"), false}, clock.fn());
    ConsumerPool consumer(clock.fn());
    SharedBufferRef ref;
    {
        auto first = pool.allocate(32);
        ASSERT_TRUE(first);
        ref = first->shared_ref();
    }
    auto view = consumer.get(ref);
    ASSERT_TRUE(view && *view);
    clock.now += 1h;
    auto next = pool.allocate(32);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->shared_ref().index, 1u);

    // Once the view is gone the old buffer is the first choice again.
    view->reset();
    auto third = pool.allocate(32);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->shared_ref().index, 0u);
    EXPECT_EQ(third->shared_ref().version, 1u);
}

TEST(ProducerPoolTest, OwnerUnlinksWhenPoolAndBuffersAreGone)
{
    std::string id;
    {
        ProducerPool pool(ProducerPoolOptions{1000, scope_for("unlink"), false});
        auto buffer = pool.allocate(100);
        ASSERT_TRUE(buffer);
        id = buffer->shared_ref().buffer_id();
        { ProducerPool dropped = std::move(pool); }
        // A live buffer keeps the pool, and so the object, alive.
        EXPECT_TRUE(shm_exists(id));
    }
    EXPECT_FALSE(shm_exists(id));
}

TEST(ProducerPoolTest, DelayDropWaitsOutTheReuseDelay)
{
    {
        FakeClock clock;
        auto pool = std::make_unique<ProducerPool>(ProducerPoolOptions{100, scope_for("delay"), true}, clock.fn());
        ASSERT_TRUE(pool->allocate(8));
        clock.now += 30ms;
        const auto start = steady_clock::now();
        pool.reset();
        EXPECT_GE(steady_clock::now() - start, 70ms);
    }
    {
        // Without delay_drop the release never waits, however young the buffers.
        auto pool = std::make_unique<ProducerPool>(ProducerPoolOptions{3'600'000, scope_for("nodelay"), false});
        ASSERT_TRUE(pool->allocate(8));
        const auto start = steady_clock::now();
        pool.reset();
        EXPECT_LT(steady_clock::now() - start, 60s);
    }
}

TEST(ConsumerPoolTest, ViewsVersionsAndReuseOfOpenMappings)
{
    FakeClock clock;
    ProducerPool producer(ProducerPoolOptions{1000, scope_for("cons"), false}, clock.fn());
    ConsumerPool consumer(clock.fn());

    auto buffer = producer.allocate(4096);
    ASSERT_TRUE(buffer);
    fill(buffer->as_mut_slice(), 3);
    const SharedBufferRef ref = buffer->shared_ref();

    auto view = consumer.get(ref);
    ASSERT_TRUE(view) << view.error().display();
    ASSERT_TRUE(*view);
    ASSERT_EQ((*view)->as_slice().size(), 4096u);
    EXPECT_EQ(std::memcmp((*view)->as_slice().data(), buffer->as_slice().data(), 4096), 0);

    auto twice = consumer.get(ref);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().display(), "Buffer " + ref.buffer_id() + " is already in use");

    view->reset();
    EXPECT_TRUE(consumer.has_open_mapping(ref));

    // A stale version: no view, and the mapping is not kept.
    SharedBufferRef stale = ref;
    stale.version = 1;
    auto none = consumer.get(stale);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_FALSE(consumer.has_open_mapping(ref));

    // The producer hands the buffer out again: the old reference is dead.
    { auto returned = std::move(*buffer); }
    clock.now += 2s;
    auto again = producer.allocate(4096);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->shared_ref().version, 1u);
    auto old = consumer.get(ref);
    ASSERT_TRUE(old);
    EXPECT_FALSE(*old);
    auto fresh = consumer.get(again->shared_ref());
    ASSERT_TRUE(fresh && *fresh);
}

TEST(ConsumerPoolTest, GcClosesMappingsRestedOverOneSecond)
{
    FakeClock clock;
    ProducerPool producer(ProducerPoolOptions{1000, scope_for("gc"), false}, clock.fn());
    ConsumerPool consumer(clock.fn());
    auto buffer = producer.allocate(64);
    ASSERT_TRUE(buffer);
    const auto ref = buffer->shared_ref();

    auto view = consumer.get(ref);
    ASSERT_TRUE(view && *view);
    clock.now += 5s;
    consumer.gc();  // in use: untouched
    view->reset();
    EXPECT_TRUE(consumer.has_open_mapping(ref));
    clock.now += 1000ms;
    consumer.gc();
    EXPECT_TRUE(consumer.has_open_mapping(ref));
    clock.now += 1ms;
    consumer.gc();
    EXPECT_FALSE(consumer.has_open_mapping(ref));
    // The next get reopens it.
    auto reopened = consumer.get(ref);
    ASSERT_TRUE(reopened && *reopened);
}

TEST(ConsumerPoolTest, MissingOrShortMappingsGiveNoView)
{
    ConsumerPool consumer;
    auto gone = consumer.get(SharedBufferRef{scope_for("gone"), 64, 0, 0});
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);

    ProducerPool producer(ProducerPoolOptions{1000, scope_for("short"), false});
    auto buffer = producer.allocate(64);
    ASSERT_TRUE(buffer);
    // An object whose real size is smaller than a caller claims is refused
    // before anything is read, also where size + 4 would overflow.
    for (std::uint64_t size : {65ull, ~0ull, ~0ull - 3}) {
        auto r = SharedMemory::open(buffer->shared_ref().buffer_id(), size);
        EXPECT_FALSE(r) << size;
    }
    EXPECT_TRUE(SharedMemory::open(buffer->shared_ref().buffer_id(), 64));
}

TEST(ConsumerPoolTest, ViewReleasedOnAnotherThread)
{
    ProducerPool producer(ProducerPoolOptions{0, scope_for("thr"), false});
    ConsumerPool consumer;
    auto buffer = producer.allocate(64);
    ASSERT_TRUE(buffer);
    const auto ref = buffer->shared_ref();
    { auto returned = std::move(*buffer); }
    auto view = consumer.get(ref);
    ASSERT_TRUE(view && *view);
    std::thread([v = std::move(**view)]() mutable { auto gone = std::move(v); }).join();
    auto next = producer.allocate(64);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->shared_ref().index, 0u);
}

TEST(CrossProcessPool, ConsumerReadsProducerBytesAndBlocksReuse)
{
    const std::string scope = scope_for("xproc");
    Child child(scope);
    ASSERT_GT(child.pid, 0);
    unsigned long long size = 0, index = 0;
    unsigned version = 0;
    ASSERT_EQ(std::sscanf(child.line().c_str(), "%llu %llu %u", &size, &index, &version), 3);

    ConsumerPool consumer;
    const SharedBufferRef ref{scope, size, index, version};
    auto view = consumer.get(ref);
    ASSERT_TRUE(view) << view.error().display();
    ASSERT_TRUE(*view);
    std::vector<std::byte> expected(size);
    fill(expected, 7);
    ASSERT_EQ((*view)->as_slice().size(), size);
    EXPECT_EQ(std::memcmp((*view)->as_slice().data(), expected.data(), size), 0);

    // The producer's reuse delay is 0, yet the buffer we hold is skipped.
    child.say("again\n");
    EXPECT_EQ(child.line(), "1\n");

    // Released, the buffer is at rest here (mapping and lock file open) and
    // free for the producer, which hands it out again as version 1.
    view->reset();
    ASSERT_TRUE(consumer.has_open_mapping(ref));
    child.say("third\n");
    EXPECT_EQ(child.line(), "0 1\n");
    SharedBufferRef current = ref;
    current.version = 1;
    view = consumer.get(current);
    ASSERT_TRUE(view && *view);

    child.say("done\n");
    EXPECT_EQ(child.wait(), 0);

    // The producer is gone and has unlinked the name; our view stays valid.
    EXPECT_FALSE(shm_exists(ref.buffer_id()));
    EXPECT_EQ(std::memcmp((*view)->as_slice().data(), expected.data(), size), 0);
}
