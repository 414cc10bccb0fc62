#include "dravel_store/store.hpp"

#include <dravel_store_core/sequence.hpp>

namespace dravel_store {

namespace {

template <class Map>
const typename Map::mapped_type* find_in(const Map& map, std::string_view id)
{
    if (map.empty()) return nullptr;
    auto it = map.find(std::string(id));
    return it == map.end() ? nullptr : &it->second;
}

template <class Map>
auto sorted_values(const Map& map)
{
    std::vector<const typename Map::mapped_type*> out;
    for (const auto* entry : dravel_store_core::sequence::sort_by_seq(map)) out.push_back(&entry->second);
    return out;
}

} // namespace

const std::string* scope_project_id(const Scope& scope)
{
    return std::visit(
        [](const auto& s) -> const std::string* {
            if constexpr (requires { s.project_id; })
                return &s.project_id;
            else
                return nullptr;
        },
        scope.value);
}

const std::string* scope_scene_id(const Scope& scope)
{
    return std::visit(
        [](const auto& s) -> const std::string* {
            if constexpr (requires { s.scene_id; })
                return &s.scene_id;
            else
                return nullptr;
        },
        scope.value);
}

SceneTimelineScope scene_timeline_scope(const SceneScope& scene) { return {scene.project_id, scene.scene_id}; }

ClipScope clip_scope(const TakeScope& take, std::string clip_id)
{
    return {take.project_id, take.scene_id, take.take_id, std::move(clip_id)};
}

const Project* find_project(const Root& root, std::string_view project_id)
{
    return find_in(root.projects, project_id);
}

const Scene* find_project_child(const Root& root, std::string_view project_id, std::string_view scene_id)
{
    const Project* project = find_project(root, project_id);
    return project ? find_scene(*project, scene_id) : nullptr;
}

const Take* find_project_grandchild(const Root& root, std::string_view project_id, std::string_view scene_id,
                                    std::string_view take_id)
{
    const Project* project = find_project(root, project_id);
    return project ? find_take(*project, scene_id, take_id) : nullptr;
}

const Media* find_project_media(const Root& root, std::string_view project_id, std::string_view media_id)
{
    const Project* project = find_project(root, project_id);
    return project ? find_media(*project, media_id) : nullptr;
}

const ProjectSource* find_project_source(const Root& root, std::string_view project_id,
                                         std::string_view project_source_id)
{
    const Project* project = find_project(root, project_id);
    return project ? find_in(project->sources, project_source_id) : nullptr;
}

const Scene* find_scene(const Project& project, std::string_view scene_id)
{
    return find_in(project.scenes, scene_id);
}

const Take* find_take(const Project& project, std::string_view scene_id, std::string_view take_id)
{
    const Scene* scene = find_scene(project, scene_id);
    return scene ? find_in(scene->takes, take_id) : nullptr;
}

const Clip* find_clip(const Project& project, std::string_view scene_id, std::string_view take_id,
                      std::string_view clip_id)
{
    const Take* take = find_take(project, scene_id, take_id);
    return take ? find_in(take->clips, clip_id) : nullptr;
}

const Media* find_media(const Project& project, std::string_view media_id)
{
    return find_in(project.medias, media_id);
}

std::vector<const Scene*> ordered_scenes(const Project& project) { return sorted_values(project.scenes); }

std::vector<const ProjectSource*> ordered_sources(const Project& project) { return sorted_values(project.sources); }

} // namespace dravel_store
