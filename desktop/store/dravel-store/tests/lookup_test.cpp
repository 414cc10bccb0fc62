#include <gtest/gtest.h>

#include "test_support.hpp"

namespace dravel_store {
namespace {

using testing::sample_root;

TEST(Lookup, PathsAnswerNothingForMissingIds)
{
    const Root empty = default_root();
    EXPECT_EQ(find_project(empty, "p"), nullptr);

    Root root = sample_root();
    Project other = new_project();
    other.id = "q";
    other.scenes.emplace("only-in-q", testing::scene("only-in-q", "A"));
    root.projects.emplace("q", other);

    EXPECT_NE(find_project(root, "p"), nullptr);
    EXPECT_EQ(find_project_child(root, "p", "only-in-q"), nullptr);
    EXPECT_NE(find_project_child(root, "q", "only-in-q"), nullptr);
    EXPECT_NE(find_project_grandchild(root, "p", "s", "t"), nullptr);
    EXPECT_EQ(find_project_grandchild(root, "p", "s", "missing"), nullptr);
    EXPECT_NE(find_project_media(root, "p", "m"), nullptr);
    EXPECT_EQ(find_project_media(root, "q", "m"), nullptr);
    EXPECT_NE(find_project_source(root, "p", "ps"), nullptr);
    EXPECT_NE(find_clip(root.projects.at("p"), "s", "t", "c"), nullptr);
    EXPECT_EQ(find_clip(root.projects.at("p"), "s", "t", "x"), nullptr);
}

TEST(Lookup, OrderedScenesBySeqThenId)
{
    Project project = new_project();
    EXPECT_TRUE(ordered_scenes(project).empty());
    project.scenes.emplace("z", testing::scene("z", "A"));
    project.scenes.emplace("a", testing::scene("a", "O"));
    project.scenes.emplace("b", testing::scene("b", "A"));
    project.scenes.emplace("c", testing::scene("c", "A0"));
    std::vector<std::string> ids;
    for (const Scene* s : ordered_scenes(project)) ids.push_back(s->id);
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "z", "c", "a"}));
}

TEST(DebugText, ScopesRecordsAndKeys)
{
    EXPECT_EQ(dravel_json::debug_string(Scope(ProjectScope{"p"})), "Project(ProjectScope { project_id: \"p\" })");
    EXPECT_EQ(dravel_json::debug_string(Scope(RootScope{})), "Root(RootScope)");
    RenderTarget target;
    target.width = 1920;
    target.height = 1080;
    EXPECT_EQ(dravel_json::debug_string(target), "RenderTarget { template: None, width: 1920, height: 1080 }");
    EXPECT_EQ(dravel_json::debug_string(testing::scene("s", "A").seq), "LSeq(\"A\")");
    EXPECT_EQ(dravel_json::debug_string(SourceKind(SourceKind::Screen{true})), "Screen { is_window: true }");
}

} // namespace
} // namespace dravel_store
