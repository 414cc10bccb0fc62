// Arms that create, order, focus, delete, split and merge scenes.

#include <dravel_log/log.hpp>
#include <dravel_rich_text/rich_text.hpp>
#include <dravel_store_core/sequence.hpp>
#include <dravel_store_core/text.hpp>

#include "arms.hpp"

namespace dravel_store::store::project {

namespace {

using K = CommandKind;
using dravel_store_core::sequence::generate_lseq;
using dravel_store_core::sequence::LSeq;
using dravel_store_core::sequence::scene_neighbours;

const SceneScope* scene_scope(const Cx& cx)
{
    return cx.command.scope ? std::get_if<SceneScope>(&cx.command.scope->value) : nullptr;
}

ArmResult create(const Cx& cx, const CommandKind::ProjectSceneCreate& c)
{
    if (auto ok = engine::check_scene_ids(cx.project, c.scene); !ok) return dravel_error::fail(ok.error());
    auto key = generate_lseq(cx.project.scenes, c.after, c.before);
    if (!key) return dravel_error::fail(key.error());
    Scene scene = c.scene;
    scene.seq = *key;
    ProjectPatchBuilder b(cx.project, ProjectScope{cx.project_id});
    const std::string id = scene.id;
    b.insert_scenes(id, std::move(scene));
    if (!c.prevent_focus.value_or(false)) b.set_active_scene(id);
    b.commit(cx.patches);
    return Flow::Continue;
}

ArmResult move_scenes(const Cx& cx, const CommandKind::ProjectScenesMove& c)
{
    std::vector<const Scene*> found;
    for (const std::string& id : c.scenes) {
        const Scene* scene = find_scene(cx.project, id);
        if (!scene) return dravel_error::fail("Scene " + id + " not found");
        found.push_back(scene);
    }
    auto working = cx.project.scenes;
    std::optional<std::string> after = c.after;
    const std::optional<std::string> before = c.before;
    for (const Scene* scene : found) {
        auto key = generate_lseq(working, after, before);
        if (!key) return dravel_error::fail(key.error());
        ScenePatchBuilder b(*scene, SceneScope{cx.project_id, scene->id});
        b.set_seq(*key);
        b.commit(cx.patches);
        working[scene->id].seq = *key;
        after = scene->id;
    }
    return Flow::Continue;
}

ArmResult move_to_neighbour(const Cx& cx, bool previous)
{
    const SceneScope* scope = scene_scope(cx);
    if (!scope) return dravel_error::fail("Expected a scene scope");
    auto n = scene_neighbours(cx.project.scenes, scope->scene_id);
    const Scene* target = previous ? n.previous : n.next;
    if (!target) return Flow::Continue;
    if (target->script) {
        dravel_rich_text::RichText script = *target->script;
        const std::uint64_t caret = previous ? dravel_rich_text::end_position(script) : (script.content.empty() ? 0 : 1);
        script.selection = dravel_rich_text::Selection{caret, caret};
        ScenePatchBuilder sb(*target, SceneScope{cx.project_id, target->id});
        sb.set_script(std::move(script));
        sb.commit(cx.patches);
    }
    ProjectPatchBuilder b(cx.project, ProjectScope{cx.project_id});
    b.set_active_scene(target->id);
    b.commit(cx.patches);
    return Flow::Continue;
}

ArmResult remove_scene(const Cx& cx)
{
    const SceneScope* scope = scene_scope(cx);
    if (!scope) return dravel_error::fail("Expected a scene scope");
    ProjectPatchBuilder b(cx.project, ProjectScope{cx.project_id});
    b.remove_scenes(scope->scene_id);
    auto n = scene_neighbours(cx.project.scenes, scope->scene_id);
    if (cx.project.active_scene == scope->scene_id) {
        if (n.previous) b.set_active_scene(n.previous->id);
        else if (n.next) b.set_active_scene(n.next->id);
        else b.set_active_scene(std::nullopt);
    }
    b.commit(cx.patches);
    return Flow::Continue;
}

ArmResult split_scene(const Cx& cx, const CommandKind::ProjectSceneSplit& c)
{
    const SceneScope* scope = scene_scope(cx);
    if (!scope) return dravel_error::fail("Expected a scene scope");
    auto n = scene_neighbours(cx.project.scenes, scope->scene_id);
    if (!n.scene) return dravel_error::fail("Scene not found");
    const Scene& scene = *n.scene;
    if (!scene.script) return Flow::Continue;
    if (c.position < 0) return dravel_error::fail("out of range integral type conversion attempted");
    dravel_rich_text::RichText first = *scene.script;
    auto second = dravel_rich_text::split_at(first, static_cast<std::uint64_t>(c.position));
    if (!second) return dravel_error::fail(second.error());

    Scene kept = scene;
    kept.script = std::move(first);
    Scene created = scene;
    created.id = dravel_timeline_ops::new_uuid();
    created.script = std::move(*second);
    auto seq = LSeq::between(&scene.seq, n.next ? &n.next->seq : nullptr);
    if (!seq) return dravel_error::fail(seq.error());
    created.seq = *seq;
    created.takes.clear();
    created.timeline = SceneTimeline{};
    std::vector<std::string> names;
    for (const auto& [id, s] : cx.project.scenes) {
        if (s.name) names.push_back(*s.name);
    }
    created.name = utils::scene_names::generate_scene_name(scene.name, names);

    ProjectPatchBuilder b(cx.project, ProjectScope{cx.project_id});
    b.set_active_scene(created.id);
    b.insert_scenes(scene.id, std::move(kept));
    const std::string created_id = created.id;
    b.insert_scenes(created_id, std::move(created));
    b.commit(cx.patches);
    return Flow::Continue;
}

ArmResult merge_with_previous(const Cx& cx)
{
    const SceneScope* scope = scene_scope(cx);
    if (!scope) return dravel_error::fail("Expected a scene scope");
    auto n = scene_neighbours(cx.project.scenes, scope->scene_id);
    if (!n.previous) return dravel_error::fail("No previous scene to merge with");
    std::optional<dravel_rich_text::RichText> merged;
    if (n.previous->script && n.scene->script) {
        merged = *n.previous->script;
        dravel_rich_text::append(*merged, *n.scene->script);
    } else if (n.previous->script) {
        merged = n.previous->script;
    } else if (n.scene->script) {
        merged = n.scene->script;
    }
    Scene previous = *n.previous;
    previous.script = std::move(merged);
    ProjectPatchBuilder b(cx.project, ProjectScope{cx.project_id});
    b.remove_scenes(n.scene->id);
    b.set_active_scene(previous.id);
    const std::string previous_id = previous.id;
    b.insert_scenes(previous_id, std::move(previous));
    b.commit(cx.patches);
    return Flow::Continue;
}

} // namespace

std::optional<ArmResult> scene_arm(const Cx& cx)
{
    const CommandKind& kind = cx.command.kind;
    if (const auto* c = kind.get_if<K::ProjectSceneCreate>()) return create(cx, *c);
    if (const auto* c = kind.get_if<K::ProjectScenesMove>()) return move_scenes(cx, *c);
    if (kind.holds<K::ProjectActiveSceneUpdate>()) {
        const SceneScope* scope = scene_scope(cx);
        ProjectPatchBuilder b(cx.project, ProjectScope{cx.project_id});
        b.set_active_scene(scope ? std::optional<std::string>(scope->scene_id) : std::nullopt);
        b.commit(cx.patches);
        return Flow::Continue;
    }
    if (kind.holds<K::ProjectMoveToEndOfPreviousScene>()) return move_to_neighbour(cx, true);
    if (kind.holds<K::ProjectMoveToStartOfNextScene>()) return move_to_neighbour(cx, false);
    if (kind.holds<K::ProjectSceneDelete>()) return remove_scene(cx);
    if (const auto* c = kind.get_if<K::ProjectSceneSplit>()) return split_scene(cx, *c);
    if (kind.holds<K::ProjectSceneMergeWithPrevious>()) return merge_with_previous(cx);
    return std::nullopt;
}

} // namespace dravel_store::store::project
