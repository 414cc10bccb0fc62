// Which connected capture source each unbound project source gets.

#include <gtest/gtest.h>

#include <dravel_store/store.hpp>
#include <dravel_store_core/sequence.hpp>

#include "process/main/runtime/heuristics/source_binding.hpp"

namespace {

using dravel::process::main::runtime::heuristics::source_binding::bind_sources;
using dravel_store::SourceKind;
using Map = std::unordered_map<std::string, std::string>;

SourceKind camera() { return SourceKind{SourceKind::Camera{}}; }
SourceKind microphone() { return SourceKind{SourceKind::Microphone{}}; }
SourceKind display() { return SourceKind{SourceKind::Screen{false}}; }
SourceKind window() { return SourceKind{SourceKind::Screen{true}}; }

struct Machine {
    dravel_store::Root root;

    Machine& source(std::string id, std::string name, SourceKind kind, bool is_default = false, bool connected = true)
    {
        dravel_store::Source s;
        s.id = id;
        s.name = std::move(name);
        s.kind = std::move(kind);
        s.status = connected ? dravel_store::SourceStatus::Connected : dravel_store::SourceStatus::Disconnected;
        s.is_default = is_default;
        root.app.sources[id] = std::move(s);
        return *this;
    }
    Machine& slot(const std::string& project, std::string id, std::string seq, SourceKind kind,
                  std::vector<std::string> affinities = {}, std::optional<std::string> bound = std::nullopt)
    {
        auto& p = root.projects[project];
        p.id = project;
        dravel_store::ProjectSource s;
        s.id = id;
        s.seq = dravel_store_core::sequence::LSeq{std::move(seq)};
        s.kind = std::move(kind);
        s.preferred_source_affinities = std::move(affinities);
        s.binded_source = std::move(bound);
        p.sources[id] = std::move(s);
        return *this;
    }
    Machine& project(const std::string& id)
    {
        root.projects[id].id = id;
        return *this;
    }
    Machine& latest(SourceKind kind, std::vector<std::string> affinities)
    {
        root.app.activity.latest_project_sources_configs.push_back({std::move(kind), std::move(affinities)});
        return *this;
    }
    Map bind(const std::string& project = "p") const
    {
        auto all = bind_sources(root);
        EXPECT_EQ(all.size(), root.projects.size());
        return all.at(project);
    }
};

TEST(SourceBinding, EveryProjectHasAnEntryEvenWithoutSourcesOrConnectedDevices)
{
    Machine m;
    m.project("empty").slot("p", "cam", "a", camera()).source("x", "Cam", camera(), true, /*connected=*/false);
    auto all = bind_sources(m.root);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all.at("empty").empty());
    EXPECT_TRUE(all.at("p").empty());
}

TEST(SourceBinding, ClassesNeverMix)
{
    Machine m;
    m.slot("p", "cam", "a", camera()).slot("p", "mic", "b", microphone()).slot("p", "scr", "c", display());
    m.source("m1", "Mic", microphone(), true).source("w1", "Editor", window());
    EXPECT_EQ(m.bind(), (Map{{"mic", "m1"}, {"scr", "w1"}}));
}

TEST(SourceBinding, DefaultCameraWinsWithoutAffinities)
{
    Machine m;
    m.slot("p", "cam", "a", camera()).source("a-plain", "Plain", camera()).source("b-default", "Default", camera(), true);
    EXPECT_EQ(m.bind(), (Map{{"cam", "b-default"}}));
}

TEST(SourceBinding, AffinitiesOutrankTheDefault)
{
    struct Case {
        const char* name;
        std::vector<std::string> affinities;
        std::string expected;
    };
    const Case cases[] = {
        {"id and name", {"x-id", "Cam X"}, "x-id"},
        // The device came back with a new id: the name alone still wins (1100 > 200).
        {"name only", {"old-id", "Cam X"}, "x-id"},
        {"nothing matches", {"other"}, "y-default"},
    };
    for (const auto& c : cases) {
        Machine m;
        m.slot("p", "cam", "a", camera(), c.affinities).source("x-id", "Cam X", camera()).source("y-default", "Cam Y", camera(), true);
        EXPECT_EQ(m.bind(), (Map{{"cam", c.expected}})) << c.name;
    }
}

TEST(SourceBinding, ScreenSlotsPreferTheirKindAndName)
{
    Machine m;
    m.slot("p", "scr", "a", display(), {"Display 2"});
    m.source("d1", "Display 1", display()).source("d2", "Display 2", display()).source("w", "Editor", window());
    EXPECT_EQ(m.bind(), (Map{{"scr", "d2"}}));

    // A window can fill a display slot when nothing better is free.
    Machine only_window;
    only_window.slot("p", "scr", "a", display()).source("w", "Editor", window());
    EXPECT_EQ(only_window.bind(), (Map{{"scr", "w"}}));
}

TEST(SourceBinding, BoundSlotsAreNeverReboundAndKeepTheirCandidates)
{
    // S1 bound and first in order takes X away from S2: both pairings score
    // 100 and the stable order puts S1's first.
    Machine first;
    first.slot("p", "s1", "a", camera(), {}, "gone").slot("p", "s2", "b", camera()).source("x", "Cam", camera());
    EXPECT_TRUE(first.bind().empty());

    Machine second;
    second.slot("p", "s1", "b", camera(), {}, "gone").slot("p", "s2", "a", camera()).source("x", "Cam", camera());
    EXPECT_EQ(second.bind(), (Map{{"s2", "x"}}));
}

TEST(SourceBinding, ABetterUnboundSlotGetsTheSourceOfABoundOne)
{
    // s1 is bound to x but scores only 100 with it; s2 names x and scores 2100.
    Machine m;
    m.slot("p", "s1", "a", camera(), {}, "x").slot("p", "s2", "b", camera(), {"x", "Cam"}).source("x", "Cam", camera());
    EXPECT_EQ(m.bind(), (Map{{"s2", "x"}}));
}

TEST(SourceBinding, FallbackAffinitiesFollowThePositionAmongTheClass)
{
    // s1 has its own preference; s2 takes the second latest camera entry.
    Machine m;
    m.latest(microphone(), {"Mic"}).latest(camera(), {"Cam A"}).latest(camera(), {"Cam B"});
    m.slot("p", "s1", "a", camera(), {"Cam A"}).slot("p", "s2", "b", camera());
    m.source("a", "Cam A", camera()).source("b", "Cam B", camera()).source("c", "Cam C", camera(), true);
    EXPECT_EQ(m.bind(), (Map{{"s1", "a"}, {"s2", "b"}}));

    // With one latest camera entry, s2 has no affinities: the default wins.
    Machine one;
    one.latest(camera(), {"Cam A"});
    one.slot("p", "s1", "a", camera(), {"Cam A"}).slot("p", "s2", "b", camera());
    one.source("a", "Cam A", camera()).source("b", "Cam B", camera()).source("c", "Cam C", camera(), true);
    EXPECT_EQ(one.bind(), (Map{{"s1", "a"}, {"s2", "c"}}));
}

TEST(SourceBinding, ProjectsBindIndependently)
{
    Machine m;
    m.slot("p", "cam", "a", camera()).slot("q", "cam", "a", camera()).source("x", "Cam", camera());
    auto all = bind_sources(m.root);
    EXPECT_EQ(all.at("p"), (Map{{"cam", "x"}}));
    EXPECT_EQ(all.at("q"), (Map{{"cam", "x"}}));
}

} // namespace
