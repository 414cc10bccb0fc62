#pragma once

// The project the main-process tests start from: "p", holding one scene "s"
// named "Scene".

#include <dravel_store/store.hpp>
#include <dravel_store_core/sequence.hpp>

namespace dravel_test {

inline dravel_store::Project one_scene_project()
{
    dravel_store::Project project = dravel_store::new_project();
    project.id = "p";
    dravel_store::Scene scene;
    scene.id = "s";
    scene.seq = dravel_store_core::sequence::LSeq::initial();
    scene.name = "Scene";
    project.scenes.emplace("s", scene);
    return project;
}

} // namespace dravel_test
