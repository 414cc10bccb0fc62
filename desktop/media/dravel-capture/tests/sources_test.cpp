// The source manager: reconciliation by id, refreshes and their change
// lists, failures that leave the registry alone, and the end of its thread.

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include <dravel_capture/sources.hpp>

#include "support.hpp"

using namespace dravel_capture;
using capture_test::next;
using namespace std::chrono_literals;

namespace {

class Source final : public CaptureSource {
public:
    Source(std::string id, SourceKind kind, bool is_default = false, std::string name = "n")
        : id_(std::move(id)), name_(std::move(name)), kind_(kind), default_(is_default)
    {
    }
    const std::string& id() const override { return id_; }
    const std::string& name() const override { return name_; }
    SourceKind kind() const override { return kind_; }
    bool is_default() const override { return default_; }

private:
    std::string id_, name_;
    SourceKind kind_;
    bool default_;
};

CaptureSourceHandle mic(std::string id, bool is_default = false, std::string name = "n")
{
    return std::make_shared<Source>(std::move(id), SourceKind::microphone(), is_default, std::move(name));
}

SourceEntry entry(CaptureSourceHandle s, SourceStatus status = SourceStatus::Connected, bool authorized = true)
{
    return SourceEntry{std::move(s), status, authorized};
}

std::vector<std::string> ids(const SourceList& list)
{
    std::vector<std::string> out;
    for (const auto& e : list)
        out.push_back(e.source->id() + (e.status == SourceStatus::Disconnected ? "-" : "") + (e.authorized ? "" : "!"));
    return out;
}

// Listers whose answers a test changes between refreshes.
struct World {
    std::mutex mutex;
    std::vector<CaptureSourceHandle> microphones, cameras, screens;
    bool microphone_allowed = true;
    std::atomic<bool> fail_screens = false;

    SourceListers listers()
    {
        SourceListers l;
        auto get = [this](std::vector<CaptureSourceHandle> World::*list) {
            return [this, list]() -> dravel_error::Result<std::vector<CaptureSourceHandle>> {
                std::lock_guard lock(mutex);
                return this->*list;
            };
        };
        l.microphones = get(&World::microphones);
        l.cameras = get(&World::cameras);
        l.screens = [this]() -> dravel_error::Result<std::vector<CaptureSourceHandle>> {
            if (fail_screens) return dravel_error::fail("No friendly title found");
            std::lock_guard lock(mutex);
            return screens;
        };
        l.camera_permission = [] { return true; };
        l.microphone_permission = [this] {
            std::lock_guard lock(mutex);
            return microphone_allowed;
        };
        l.screen_permission = [] { return true; };
        return l;
    }
};

} // namespace

TEST(DiffSources, ReconcilesById)
{
    auto a = mic("a"), b = mic("b"), c = mic("c");
    // An empty registry takes the fresh list, all of it changed.
    auto d = diff_sources({}, {entry(a), entry(b)});
    EXPECT_EQ(ids(d.changes), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ids(d.next), (std::vector<std::string>{"a", "b"}));

    // Unchanged ids keep the older object, even under a new name.
    auto renamed = mic("a", false, "renamed");
    auto b_default = mic("b", true);
    d = diff_sources({entry(a), entry(b), entry(c)}, {entry(renamed), entry(b_default, SourceStatus::Connected, true)});
    EXPECT_EQ(ids(d.changes), (std::vector<std::string>{"b", "c-"}));
    ASSERT_EQ(d.next.size(), 2u);
    EXPECT_EQ(d.next[0].source, a);
    EXPECT_EQ(d.next[0].source->name(), "n");
    EXPECT_EQ(d.next[1].source, b_default);

    // A changed authorization is a change; a gone source keeps its flag.
    d = diff_sources({entry(a, SourceStatus::Connected, false)}, {entry(a)});
    EXPECT_EQ(ids(d.changes), (std::vector<std::string>{"a"}));
    d = diff_sources({entry(a, SourceStatus::Connected, false)}, {});
    EXPECT_EQ(ids(d.changes), (std::vector<std::string>{"a-!"}));
    EXPECT_TRUE(d.next.empty());

    // Within one list the last entry of an id stands for it.
    auto a2 = mic("a", true);
    d = diff_sources({}, {entry(a), entry(a2)});
    ASSERT_EQ(d.next.size(), 1u);
    EXPECT_EQ(d.next[0].source, a2);
}

TEST(SourceManager, BroadcastsChangesAndKeepsTheListCurrent)
{
    World world;
    world.microphones = {mic("m1", true), mic("m2")};
    world.cameras = {std::make_shared<Source>("cam", SourceKind::camera())};
    world.screens = {std::make_shared<Source>("screen", SourceKind::screen(false))};
    auto manager = SourceManager::create(world.listers(), 50ms);
    ASSERT_TRUE(manager) << manager.error().display();
    auto list = manager->sources().list();
    ASSERT_TRUE(list);
    EXPECT_EQ(ids(*list), (std::vector<std::string>{"m1", "m2", "cam", "screen"}));
    auto rx = manager->subscribe();
    // Nothing changes: nothing is sent.
    EXPECT_FALSE(next(rx, 200ms));

    {
        std::lock_guard lock(world.mutex);
        world.cameras.clear();
    }
    auto change = next(rx);
    ASSERT_TRUE(change);
    EXPECT_EQ(ids(*change), (std::vector<std::string>{"cam-"}));
    EXPECT_EQ(ids(*manager->sources().list()), (std::vector<std::string>{"m1", "m2", "screen"}));

    // Revoked microphone access: every microphone, still connected.
    {
        std::lock_guard lock(world.mutex);
        world.microphone_allowed = false;
    }
    change = next(rx);
    ASSERT_TRUE(change);
    EXPECT_EQ(ids(*change), (std::vector<std::string>{"m1!", "m2!"}));

    // A failing listing leaves the registry as it was.
    world.fail_screens = true;
    EXPECT_FALSE(next(rx, 200ms));
    EXPECT_EQ(ids(*manager->sources().list()), (std::vector<std::string>{"m1!", "m2!", "screen"}));
    world.fail_screens = false;

    // Dropping the manager ends its thread promptly.
    const auto t0 = std::chrono::steady_clock::now();
    manager = dravel_error::fail("dropped");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST(SourceManager, AFailingFirstListingFailsCreation)
{
    World world;
    world.fail_screens = true;
    auto manager = SourceManager::create(world.listers(), 50ms);
    ASSERT_FALSE(manager);
    EXPECT_EQ(manager.error().display(), "No friendly title found");
}
