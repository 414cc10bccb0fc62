#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "process/main/ui_target.hpp"
#include "process_runner.hpp"
#include "util/paths.hpp"

namespace fs = std::filesystem;
namespace paths = dravel::util::paths;

namespace {

class PathsTest : public testing::Test {
protected:
    void SetUp() override { setenv("XDG_DATA_HOME", home_.data().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }
    fs::path runtime() const { return home_.data() / "dravel"; }
    dravel_test::TempHome home_;
};

unsigned mode_of(const fs::path& p)
{
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

} // namespace

TEST_F(PathsTest, SubFoldersAreMadePrivateWithTheirParents)
{
    struct Case {
        dravel_error::Result<fs::path> (*get)();
        const char* name;
    };
    for (const Case c : {Case{paths::ipc_dir, "ipc"}, Case{paths::temp_dir, "temp"}, Case{paths::log_dir, "logs"},
                         Case{paths::modules_dir, "modules"}}) {
        auto dir = c.get();
        ASSERT_TRUE(dir) << c.name << ": " << dir.error().chain_text();
        EXPECT_EQ(*dir, runtime() / c.name);
        EXPECT_EQ(mode_of(*dir), 0700u) << c.name;
        auto again = c.get();
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *dir);
    }
    EXPECT_EQ(mode_of(runtime()), 0700u);
    EXPECT_EQ(*paths::cache_dir(), *paths::runtime_dir());
}

TEST_F(PathsTest, DatabasePathsMakeOnlyTheRuntimeFolder)
{
    for (auto get : {paths::activity_db_path, paths::settings_db_path, paths::account_db_path}) {
        auto p = get();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->parent_path(), runtime());
        EXPECT_TRUE(fs::is_directory(runtime()));
        EXPECT_FALSE(fs::exists(*p));
    }
    EXPECT_EQ(paths::account_db_path()->filename(), "account.db");
}

TEST_F(PathsTest, AFileInTheWayIsAcceptedUntilSomethingGoesBelowIt)
{
    fs::create_directories(home_.data());
    std::ofstream(runtime()) << "not a folder";
    auto root = paths::runtime_dir();
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, runtime());

    auto ipc = paths::ipc_dir();
    ASSERT_FALSE(ipc);
    EXPECT_EQ(ipc.error().display(), "Failed to create IPC directory: \"" + (runtime() / "ipc").string() + "\"");
    EXPECT_NE(ipc.error().cause(), nullptr);
}

TEST_F(PathsTest, IpcFolderIsTightenedAndRefusedWhenAnotherUserOwnsIt)
{
    fs::create_directories(runtime() / "ipc");
    ::chmod((runtime() / "ipc").c_str(), 0777);
    auto ipc = paths::ipc_dir();
    ASSERT_TRUE(ipc) << ipc.error().chain_text();
    EXPECT_EQ(mode_of(*ipc), 0700u);

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
    ASSERT_EQ(::chown(ipc->c_str(), 65534, 65534), 0);
    auto refused = paths::ipc_dir();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain_text(),
              "Refusing the IPC directory \"" + ipc->string() + "\": the folder belongs to user 65534, not to this user");
}

TEST_F(PathsTest, MissingResourceNamesItsFullPath)
{
    auto r = paths::resource_path("no-such-model.onnx");
    ASSERT_FALSE(r);
    auto exe = paths::current_exe();
    ASSERT_TRUE(exe);
    EXPECT_EQ(r.error().display(),
              "Resource not found: \"" + (exe->parent_path() / "resources" / "no-such-model.onnx").string() + "\"");
}

TEST(Paths, NoiseModelsBesideTheExecutable)
{
    auto exe = paths::current_exe();
    ASSERT_TRUE(exe);
    const auto resources = exe->parent_path() / "resources";
    const bool had_resources = std::filesystem::exists(resources);
    std::filesystem::create_directories(resources);
    const auto df = resources / "deepfilternet.tar.gz";
    const auto rnn = resources / "nnnoiseless.rnn";
    std::filesystem::remove(df);
    std::filesystem::remove(rnn);
    auto quoted = [](const std::filesystem::path& p) { return "Resource not found: \"" + p.string() + "\""; };

    auto none = paths::noise_model_paths();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), quoted(df));
    std::ofstream(df) << "archive";
    auto half = paths::noise_model_paths();
    ASSERT_FALSE(half);
    EXPECT_EQ(half.error().display(), quoted(rnn));
    std::ofstream(rnn) << "weights";
    auto both = paths::noise_model_paths();
    ASSERT_TRUE(both) << both.error().display();
    EXPECT_EQ(both->deepfilternet, df);
    EXPECT_EQ(both->nnnoiseless, rnn);

    std::filesystem::remove(df);
    std::filesystem::remove(rnn);
    if (!had_resources) std::filesystem::remove(resources);
}

TEST(UiTarget, OptionTextAndLocations)
{
    using namespace dravel::process::main::ui_target;
    EXPECT_EQ(from_option(std::nullopt), UiTarget::Bundled);
    EXPECT_EQ(from_option("bundled"), UiTarget::Bundled);
    EXPECT_EQ(from_option("dev"), UiTarget::Dev);
    EXPECT_EQ(from_option("Dev"), std::nullopt);

    EXPECT_EQ(display(UiTarget::Dev), "Dev (Ok(Url(\"http://localhost:34256/\")))");
    auto exe = dravel::util::paths::current_exe();
    ASSERT_TRUE(exe);
    // The folder is named even though it does not exist.
    EXPECT_EQ(display(UiTarget::Bundled),
              "Bundled (Ok(App(\"" + (exe->parent_path() / "resources" / "ui").string() + "\")))");
}
