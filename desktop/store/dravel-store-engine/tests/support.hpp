#pragma once

// Commands, a sample tree and a reduce helper shared by the engine tests.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <dravel_store/commands.hpp>
#include <dravel_store/store.hpp>
#include <dravel_store_engine/reduce.hpp>

namespace engine_test {

using namespace dravel_store;
using K = CommandKind;

inline GenericCommand command(CommandKind kind, std::optional<Scope> scope = std::nullopt,
                              std::optional<std::uint32_t> transaction = std::nullopt,
                              std::optional<std::uint32_t> interaction = std::nullopt)
{
    GenericCommand c;
    c.kind = std::move(kind);
    c.scope = std::move(scope);
    c.transaction = transaction;
    c.interaction = interaction;
    return c;
}

inline engine::Env test_env() { return engine::Env::seeded(7, 1'700'000'000.25); }

inline Source app_source(std::string id, std::string name, SourceKind kind)
{
    Source s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.kind = std::move(kind);
    return s;
}

inline Project project_with_id(std::string id)
{
    Project p = new_project();
    p.id = std::move(id);
    return p;
}

// Scene "s" named "Scene 1" (take "t" with clip "c"), media "m" and project
// sources "ps1".."ps3".
inline Project sample_project(std::string id)
{
    Project project = project_with_id(std::move(id));
    Scene scene;
    scene.id = "s";
    scene.seq = dravel_store_core::sequence::LSeq("O");
    scene.name = "Scene 1";
    Take take;
    take.id = "t";
    Clip clip;
    clip.id = "c";
    take.clips.emplace("c", clip);
    scene.takes.emplace("t", take);
    project.scenes.emplace("s", scene);
    Media media;
    media.id = "m";
    media.location = "/tmp/m.mp4";
    media.cursor_tracking_location = "/tmp/m.cursor";
    project.medias.emplace("m", media);
    // Ids and seq keys in opposite orders, so a walk by id would show.
    const char* seqs[] = {"c", "b", "a"};
    for (int i = 0; i < 3; ++i) {
        ProjectSource ps;
        ps.id = "ps" + std::to_string(i + 1);
        ps.seq = dravel_store_core::sequence::LSeq(seqs[i]);
        ps.name = "Source " + std::to_string(i + 1);
        ps.kind = i == 0 ? SourceKind(SourceKind::Camera{}) : SourceKind(SourceKind::Microphone{});
        ps.preferred_source_affinities = {"aff" + std::to_string(i + 1)};
        project.sources.emplace(ps.id, ps);
    }
    return project;
}

// Project "p" as above; app sources "cam" (camera) and "scr" (screen);
// notification "n"; loading session "ls".
inline Root sample_root()
{
    Root root = default_root();
    root.projects.emplace("p", sample_project("p"));
    root.app.sources.emplace("cam", app_source("cam", "FaceTime", SourceKind::Camera{}));
    root.app.sources.emplace("scr", app_source("scr", "Display 1", SourceKind::Screen{false}));
    Notification n;
    n.id = "n";
    n.title = "Hello";
    n.description = "World";
    n.progress = 0.5;
    root.app.notifications.emplace("n", n);
    ProjectLoadingSession session;
    session.id = "ls";
    root.project_loading_sessions.emplace("ls", session);
    return root;
}

inline dravel_error::Result<std::vector<GenericPatch>> reduce(const Root& root, const GenericCommand& c,
                                                              engine::Env env = test_env())
{
    Store store;
    store.root = root;
    engine::Reducers reducers;
    reducers.env = std::move(env);
    return engine::reduce(store, c, reducers);
}

// A copy of the one patch of the given kind in `patches` (a copy, so that it
// outlives a temporary list); nothing when there is none, a failure when
// there are several.
template <class P>
std::optional<P> only(const std::vector<GenericPatch>& patches)
{
    std::optional<P> found;
    for (const auto& p : patches) {
        if (const auto* x = std::get_if<P>(&p.kind.value)) {
            if (found) {
                ADD_FAILURE() << "more than one patch of the kind";
                return std::nullopt;
            }
            found = *x;
        }
    }
    return found;
}

inline std::vector<std::size_t> kinds(const std::vector<GenericPatch>& patches)
{
    std::vector<std::size_t> out;
    for (const auto& p : patches) out.push_back(p.kind.index());
    return out;
}

template <class P>
inline std::size_t kind_index()
{
    return PatchKind::Variant(P{}).index();
}

} // namespace engine_test
