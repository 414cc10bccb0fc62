#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <dravel_async/runtime.hpp>
#include <dravel_json/codec.hpp>
#include <dravel_task/blake3.hpp>
#include <dravel_task/manager.hpp>

#include "in_process_tasks.hpp"
#include "tasks/check_permissions.hpp"
#include "tasks/permissions.hpp"
#include "tasks/read_disk_stats.hpp"
#include "tasks/request_permissions.hpp"
#include "tasks/table.hpp"

using namespace dravel_task::task;
using dravel::tasks::check_permissions::CheckPermissionsTask;
using dravel::tasks::read_disk_stats::ReadDiskStatsTask;
using dravel::tasks::request_permissions::RequestPermissionsTask;
namespace tasks = dravel::tasks;
namespace fs = std::filesystem;

namespace {

using InProcess = task_test::InProcessTasks;

fs::path scratch(const std::string& name)
{
    auto dir = fs::temp_directory_path() / ("dravel-system-tasks-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

} // namespace

TEST(SystemTasks, KindsAreInTheTableWithTheirPayloads)
{
    for (auto kind : {"check_permissions", "request_permissions", "read_disk_stats"}) {
        const auto* entry = tasks::task_table().find(kind);
        ASSERT_TRUE(entry) << kind;
        EXPECT_EQ(entry->cache_policy, CachePolicy::Never) << kind;
    }
    EXPECT_FALSE(tasks::task_table().find("Read_disk_stats"));
    for (auto name : {"CheckPermissionsTaskArgs", "RequestPermissionsTaskArgs", "ReadDiskStatsTaskArgs"})
        EXPECT_TRUE(registry::args().find(name)) << name;
    for (auto name : {"CheckPermissionsTaskResult", "RequestPermissionsTaskResult", "DiskStats"})
        EXPECT_TRUE(registry::results().find(name)) << name;
    for (auto name : {"CheckPermissionsTaskUpdate", "RequestPermissionsTaskUpdate", "ReadDiskStatsTaskUpdate"})
        EXPECT_TRUE(registry::updates().find(name)) << name;
    // Kinds without progress refuse every update naming them.
    EXPECT_FALSE(registry::updates().read_text(R"({"type":"CheckPermissionsTaskUpdate"})"));
}

TEST(SystemTasks, PayloadForms)
{
    using tasks::RequestPermissionsTaskArgs;
    ArgsOf<RequestPermissionsTask> camera(RequestPermissionsTaskArgs::Camera);
    EXPECT_EQ(tagged_text(camera), R"({"type":"RequestPermissionsTaskArgs","Camera":null})");
    EXPECT_EQ(*camera.hash(), dravel_task::blake3_hex("\"Camera\""));
    EXPECT_EQ(*ArgsOf<CheckPermissionsTask>(tasks::CheckPermissionsTaskArgs{}).hash(), dravel_task::blake3_hex("{}"));

    // Extra members beside "type" leave the empty arguments empty.
    EXPECT_TRUE(registry::args().read_text(R"({"type":"CheckPermissionsTaskArgs","x":1})"));
    struct Case {
        const char* json;
        bool reads;
    };
    const Case cases[] = {
        {R"({"type":"RequestPermissionsTaskArgs","Accessibility":null})", true},
        {R"({"type":"RequestPermissionsTaskArgs","Camera":true})", false},
        {R"({"type":"RequestPermissionsTaskArgs","Speaker":null})", false},
        {R"({"type":"DiskStats","entries":[{"path":"/","total_bytes":18446744073709551615,"free_bytes":0}]})", true},
        {R"({"type":"DiskStats","entries":[{"path":"/","total_bytes":1,"free_bytes":-1}]})", false},
        {R"({"type":"DiskStats","main_volume_total_space_gigabytes":1.0})", false},
    };
    for (const auto& c : cases) {
        const bool args = std::string(c.json).find("Args") != std::string::npos;
        const bool ok = args ? bool(registry::args().read_text(c.json)) : bool(registry::results().read_text(c.json));
        EXPECT_EQ(ok, c.reads) << c.json;
    }
    auto big = registry::results().read_text(
        R"({"type":"DiskStats","entries":[{"path":"/","total_bytes":18446744073709551615,"free_bytes":0}]})");
    EXPECT_EQ((*Typed<ReadDiskStatsTask>::downcast_result(*big))->entries[0].total_bytes, 18446744073709551615ull);
}

TEST(SystemTasks, DiskStatsOfSeveralPaths)
{
    InProcess p;
    const auto dir = scratch("disk");
    fs::create_directories(dir / "deeper");
    tasks::ReadDiskStatsTaskArgs args;
    args.paths = {dir.string(), (dir / "deeper").string()};
    auto stats = p.run<ReadDiskStatsTask>(args);
    ASSERT_TRUE(stats) << stats.error().display();
    ASSERT_EQ((*stats)->entries.size(), 2u);
    EXPECT_EQ((*stats)->entries[1].path, (dir / "deeper").string());
    EXPECT_EQ((*stats)->entries[0].total_bytes, (*stats)->entries[1].total_bytes);
    EXPECT_GT((*stats)->entries[0].total_bytes, 0u);

    // One path that cannot be measured fails the whole run.
    args.paths = {dir.string(), (dir / "missing").string()};
    auto failed = p.run<ReadDiskStatsTask>(args);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(),
              "other Failed to get disk space information: No such file or directory (os error 2)");

    args.paths.clear();
    auto empty = p.run<ReadDiskStatsTask>(args);
    ASSERT_TRUE(empty);
    EXPECT_TRUE((*empty)->entries.empty());
    fs::remove_all(dir);
}

TEST(SystemTasks, PermissionChecks)
{
    namespace perm = tasks::permissions;
    const auto dir = scratch("dev");
    perm::Places places;
    places.dev_dir = dir;
    // No camera device: nothing refuses access.
    EXPECT_TRUE(perm::check_camera_permission(places));
    std::ofstream(dir / "video0").put('x');
    EXPECT_TRUE(perm::check_camera_permission(places));

    places.display.reset();
    EXPECT_FALSE(perm::check_screen_capture_permission(places));
    places.display = ":5";
    EXPECT_TRUE(perm::check_screen_capture_permission(places));

    // No sound server socket at all: nothing refuses access either.
    places.pulse_socket = dir / "pulse" / "native";
    EXPECT_TRUE(perm::check_microphone_permission(places));
    fs::remove_all(dir);

    InProcess p;
    auto checked = p.run<CheckPermissionsTask>({});
    ASSERT_TRUE(checked);
    EXPECT_TRUE((*checked)->accessibility);
    auto asked = p.run<RequestPermissionsTask>(tasks::RequestPermissionsTaskArgs::Accessibility);
    ASSERT_TRUE(asked);
    EXPECT_TRUE((*asked)->granted);
}
