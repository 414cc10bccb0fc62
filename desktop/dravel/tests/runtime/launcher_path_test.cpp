// The launcher (what it hands the desktop, and what it refuses) and the
// projects folder operations.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "process/main/runtime/actors/launcher.hpp"
#include "process/main/runtime/actors/path.hpp"
#include "process_runner.hpp"

namespace {

namespace fs = std::filesystem;
namespace launcher = dravel::process::main::runtime::actors::launcher;
namespace path = dravel::process::main::runtime::actors::path;
using Argv = std::vector<std::string>;

// Records every program it is asked to run and answers with the status the
// test gives for that program's name.
struct FakeRunner {
    std::map<std::string, int> status;
    std::shared_ptr<std::vector<Argv>> calls = std::make_shared<std::vector<Argv>>();

    launcher::Runner runner() const
    {
        return [status = status, calls = calls](const Argv& argv) -> dravel_error::Result<int> {
            calls->push_back(argv);
            auto it = status.find(argv.at(0));
            if (it == status.end()) return dravel_error::fail("No such file or directory: " + argv[0]);
            return it->second;
        };
    }
};

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(Launcher, RevealsAFileThroughTheFileManagerServiceAsOneArgument)
{
    dravel_test::TempHome home;
    const fs::path file = home.path() / "my take #1.mp4";
    touch(file);
    FakeRunner fake{{{"gdbus", 0}, {"gio", 0}}};
    ASSERT_TRUE(launcher::Launcher(fake.runner()).open_file_in_folder(file));
    ASSERT_EQ(fake.calls->size(), 1u);
    const Argv& argv = fake.calls->front();
    EXPECT_EQ(argv.at(0), "gdbus");
    EXPECT_NE(std::find(argv.begin(), argv.end(), "org.freedesktop.FileManager1.ShowItems"), argv.end());
    // The path is one percent-encoded URI inside the argument list.
    const std::string uri = launcher::file_uri(fs::canonical(file));
    EXPECT_NE(uri.find("my%20take%20%231.mp4"), std::string::npos);
    EXPECT_NE(std::find(argv.begin(), argv.end(), "['" + uri + "']"), argv.end());
}

TEST(Launcher, FallsBackToOpeningTheFolderThatHoldsTheFile)
{
    dravel_test::TempHome home;
    const fs::path file = home.path() / "a.txt";
    touch(file);
    struct Case {
        int gio_status;
        bool ok;
    };
    for (const Case c : {Case{0, true}, Case{4, false}}) {
        FakeRunner fake{{{"gdbus", 1}, {"gio", c.gio_status}}};
        auto r = launcher::Launcher(fake.runner()).open_file_in_folder(file);
        ASSERT_EQ(fake.calls->size(), 2u);
        EXPECT_EQ(fake.calls->at(1), (Argv{"gio", "open", "--", launcher::file_uri(fs::canonical(home.path()))}));
        EXPECT_EQ(r.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(r.error().display(), "failed to open file in folder from launcher actor");
            EXPECT_EQ(r.error().causes(), (std::vector<std::string>{"Failed to open file in folder"}));
        }
    }
}

TEST(Launcher, AMissingFileFailsWithTheSystemErrorAndStartsNothing)
{
    dravel_test::TempHome home;
    FakeRunner fake{{{"gdbus", 0}, {"gio", 0}}};
    auto r = launcher::Launcher(fake.runner()).open_file_in_folder(home.path() / "nope.mp4");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "failed to open file in folder from launcher actor");
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_NE(r.error().detailed().find("No such file or directory"), std::string::npos) << r.error().detailed();
    EXPECT_TRUE(fake.calls->empty());
}

TEST(Launcher, OpensOnlyExistingFolders)
{
    dravel_test::TempHome home;
    const fs::path file = home.path() / "file";
    touch(file);
    struct Case {
        fs::path target;
        std::map<std::string, int> status;
        bool ok;
        std::size_t runs;
    };
    const Case cases[] = {
        {home.path(), {{"gio", 0}}, true, 1},
        {home.path(), {{"gio", 2}}, false, 1},
        {file, {{"gio", 0}}, false, 0},                     // a file is never opened (it could be run)
        {home.path() / "missing", {{"gio", 0}}, false, 0},
    };
    for (const auto& c : cases) {
        FakeRunner fake{c.status};
        auto r = launcher::Launcher(fake.runner()).open_folder(c.target);
        EXPECT_EQ(r.has_value(), c.ok) << c.target;
        EXPECT_EQ(fake.calls->size(), c.runs) << c.target;
        if (c.runs) EXPECT_EQ(fake.calls->front(), (Argv{"gio", "open", "--", launcher::file_uri(c.target)}));
        if (!r) EXPECT_EQ(r.error().display(), "failed to open folder from launcher actor");
    }
}

TEST(Launcher, OpensOnlyWebAddresses)
{
    struct Case {
        const char* url;
        bool passed;
    };
    const Case cases[] = {
        {"https://example.com/a?b=c", true},
        {"HTTP://example.com", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"--help", false},
        {"/usr/bin/xterm", false},
        {"", false},
    };
    for (const auto& c : cases) {
        FakeRunner fake{{{"gio", 0}}};
        auto r = launcher::Launcher(fake.runner()).open_url(c.url);
        EXPECT_EQ(r.has_value(), c.passed) << c.url;
        if (c.passed) {
            ASSERT_EQ(fake.calls->size(), 1u);
            EXPECT_EQ(fake.calls->front(), (Argv{"gio", "open", "--", c.url}));
        } else {
            EXPECT_TRUE(fake.calls->empty()) << c.url;
        }
    }
    FakeRunner failing{{{"gio", 1}}};
    EXPECT_FALSE(launcher::Launcher(failing.runner()).open_url("https://example.com"));
}

TEST(Launcher, TheDefaultRunnerWaitsForTheExitStatus)
{
    auto run = launcher::default_runner();
    EXPECT_EQ(run({"true"}).value(), 0);
    EXPECT_EQ(run({"sh", "-c", "exit 3"}).value(), 3);
    EXPECT_FALSE(run({"dravel-no-such-program"}));
}

class ProjectsFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* h = std::getenv("HOME")) saved_ = h;
        ::setenv("HOME", home_.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (saved_) ::setenv("HOME", saved_->c_str(), 1);
    }
    dravel_test::TempHome home_;
    std::optional<std::string> saved_;
};

TEST_F(ProjectsFolder, IsCreatedInTheHomeOnce)
{
    const fs::path expected = home_.path() / "Dravel Projects";
    EXPECT_EQ(path::default_projects_dir().value(), expected);
    EXPECT_FALSE(fs::exists(expected));
    EXPECT_EQ(path::projects_dir().value(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    touch(expected / "keep");
    EXPECT_EQ(path::projects_dir().value(), expected);
    EXPECT_TRUE(fs::exists(expected / "keep"));
    EXPECT_EQ(path::new_project_path("Demo").value(), expected / "Demo.dvprojbundle");
}

TEST_F(ProjectsFolder, UniqueNamesSkipWhateverIsTaken)
{
    const fs::path parent = home_.path() / "projects";
    fs::create_directories(parent / "Demo.dvprojbundle");
    touch(parent / "Demo 2.dvprojbundle");  // a plain file counts as taken
    auto made = path::unique_project_path(parent, "Demo");
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(*made, parent / "Demo 3.dvprojbundle");
    EXPECT_TRUE(fs::is_directory(*made));

    for (int i = 3; i <= 100; ++i) fs::create_directories(parent / ("Demo " + std::to_string(i) + ".dvprojbundle"));
    auto full = path::unique_project_path(parent, "Demo");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().display(), "Failed to generate a unique project path for: Demo");
    EXPECT_FALSE(fs::exists(parent / "Demo 101.dvprojbundle"));
}

TEST_F(ProjectsFolder, ACreationFailureNamesThePath)
{
    const fs::path parent = home_.path() / "file-not-folder";
    touch(parent);
    auto made = path::unique_project_path(parent, "Demo");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().display(), "Failed to create project directory: " + (parent / "Demo.dvprojbundle").string());
    EXPECT_NE(made.error().cause(), nullptr);
}

TEST_F(ProjectsFolder, TheWalkFindsBundlesAtAnyDepthAndEndsOnLinkLoops)
{
    const fs::path root = home_.path() / "root";
    fs::create_directories(root / "a" / "One.dvprojbundle" / "Inner.dvprojbundle");
    fs::create_directories(root / "b" / "Two.DVPROJBUNDLE");
    fs::create_directories(root / ".dvprojbundle");
    touch(root / "File.dvprojbundle");
    fs::create_directory_symlink(root, root / "a" / "loop");  // a link back to the root
    fs::create_directory_symlink(root / "a", root / "b" / "up");

    std::vector<path::WalkEntry> entries;
    ASSERT_TRUE(path::walk_dir_recursive(root, entries));
    std::multiset<std::string> names;
    for (const auto& [p, modified] : entries) {
        names.insert(p.filename().string());
        EXPECT_EQ(modified, fs::last_write_time(p));
    }
    // One and Inner are reached once through a/ and possibly again through
    // b/up; never endlessly.
    EXPECT_GE(names.count("One.dvprojbundle"), 1u);
    EXPECT_LE(names.count("One.dvprojbundle"), 2u);
    EXPECT_GE(names.count("Inner.dvprojbundle"), 1u);
    EXPECT_EQ(names.count("Two.DVPROJBUNDLE"), 0u);
    EXPECT_EQ(names.count(".dvprojbundle"), 0u);
    EXPECT_EQ(names.count("File.dvprojbundle"), 0u);

    std::vector<path::WalkEntry> none;
    EXPECT_TRUE(path::walk_dir_recursive(home_.path() / "missing", none));
    EXPECT_TRUE(none.empty());
}

} // namespace
