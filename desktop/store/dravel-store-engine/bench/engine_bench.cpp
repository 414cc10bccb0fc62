// Command-to-broadcast latency on a project of 50 scenes and 2,000 segments.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <dravel_store/store.hpp>
#include <dravel_store_engine/manager.hpp>

namespace {

using namespace dravel_store;
using K = CommandKind;

Project big_project()
{
    Project project = new_project();
    project.id = "p";
    for (int s = 0; s < 50; ++s) {
        Scene scene;
        scene.id = "scene-" + std::to_string(s);
        scene.seq = dravel_store_core::sequence::LSeq(std::string(1, static_cast<char>('A' + s)));
        for (int g = 0; g < 40; ++g) {
            SceneTimelineSegment segment;
            segment.id = scene.id + "-seg-" + std::to_string(g);
            segment.start = g * 1.0;
            segment.duration = 1.0;
            segment.kind = SceneTimelineSegmentKind::Layout{};
            scene.timeline.segments.emplace(segment.id, segment);
        }
        project.scenes.emplace(scene.id, std::move(scene));
    }
    return project;
}

GenericCommand command(CommandKind kind, std::optional<Scope> scope, std::uint32_t interaction)
{
    GenericCommand c;
    c.kind = std::move(kind);
    c.scope = std::move(scope);
    c.interaction = interaction;
    return c;
}

// Runs `make(i)` through the engine and times each command until its records
// are in the subscriber's hands.
template <class Make>
void run(benchmark::State& state, Make make)
{
    manager::StoreManager manager;
    GenericCommand create;
    create.kind = K::ProjectCreate{big_project()};
    if (!manager.apply_command(create)) state.SkipWithError("project.create failed");
    auto rx = manager.subscribe();
    std::vector<double> micros;
    std::uint32_t i = 0;
    for (auto _ : state) {
        const auto c = make(i++);
        const auto start = std::chrono::steady_clock::now();
        if (!manager.apply_command(c)) state.SkipWithError("command failed");
        while (true) {
            auto update = rx.try_recv();
            if (!update) break;
            if (std::holds_alternative<manager::PatchUpdate>(*update)) break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
}

void BM_OneFieldUpdate(benchmark::State& state)
{
    run(state, [](std::uint32_t i) {
        return command(K::ProjectSceneNameUpdate{"Scene " + std::to_string(i)}, Scope(SceneScope{"p", "scene-7"}), i);
    });
}
BENCHMARK(BM_OneFieldUpdate);

void BM_TakeCreation(benchmark::State& state)
{
    run(state, [](std::uint32_t i) {
        // An entity insert below a scene. Scene creation itself is the project
        // reducer's (plugged in through Reducers::project) and costs the same
        // walk plus its own arm.
        Take take;
        take.id = "take-" + std::to_string(i);
        return command(K::TakeCreate{take, {}}, Scope(SceneScope{"p", "scene-3"}), i);
    });
}
BENCHMARK(BM_TakeCreation);

} // namespace
