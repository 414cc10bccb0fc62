#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "process/main/registration.hpp"
#include "process_runner.hpp"

namespace fs = std::filesystem;
using dravel::process::main::desktop_exec_argument;
using dravel::process::main::register_file_and_protocol;
using dravel::process::main::RegistrationTarget;
using dravel_execution_scope::ExecutionScope;

namespace {

std::string slurp(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(Registration, ExecArgumentsSurviveTheLauncher)
{
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"/opt/dravel/dravel", R"("/opt/dravel/dravel")"},
        {"/home/me/My Apps/dravel", R"("/home/me/My Apps/dravel")"},
        {"/a\"b", R"("/a\\"b")"},
        {"/a$b`c", R"("/a\\$b\\`c")"},
        {"/a\\b", R"("/a\\\\b")"},
        {"/100%/dravel", R"("/100%%/dravel")"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_exec_argument(c.path), c.expected) << c.path;
}

TEST(Registration, WritesTheSchemeAndProjectEntriesPerScope)
{
    struct Case {
        ExecutionScope scope;
        const char* scheme;
    };
    for (const Case c : {Case{ExecutionScope::Prod, "dravel"}, Case{ExecutionScope::Dev, "dravel-dev"},
                         Case{ExecutionScope::Sidekick, "dravel"}}) {
        dravel_test::TempHome home;
        const fs::path exe = home.path() / "my app" / "dravel";
        ASSERT_TRUE(register_file_and_protocol({c.scope, exe, home.data()}));

        const auto apps = home.data() / "applications";
        const std::string exec = "\"" + exe.string() + "\"";
        EXPECT_EQ(slurp(apps / (std::string(c.scheme) + ".desktop")),
                  "[Desktop Entry]\nType=Application\nName=Dravel\nExec=" + exec + " %u\nMimeType=x-scheme-handler/" +
                      c.scheme + ";\nNoDisplay=true\nTerminal=false\n");
        EXPECT_EQ(slurp(apps / "Dravel.Project.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Dravel\nComment=Dravel Project\nExec=" + exec +
                      " %f\nMimeType=application/x-dravel-project;\nNoDisplay=true\nTerminal=false\n");
        const std::string mime = slurp(home.data() / "mime" / "packages" / "Dravel.Project.xml");
        EXPECT_NE(mime.find("<mime-type type=\"application/x-dravel-project\">"), std::string::npos);
        EXPECT_NE(mime.find("<comment>Dravel Project</comment>"), std::string::npos);
        EXPECT_NE(mime.find("<glob pattern=\"*.dvproj\"/>"), std::string::npos);
        if (c.scope == ExecutionScope::Dev) EXPECT_FALSE(fs::exists(apps / "dravel.desktop"));
    }
}

TEST(Registration, IconOnlyWhenShippedAndRerunsLeaveTheSameFiles)
{
    dravel_test::TempHome home;
    const fs::path exe = home.path() / "bin" / "dravel";
    const RegistrationTarget target{ExecutionScope::Prod, exe, home.data()};
    const auto project_entry = home.data() / "applications" / "Dravel.Project.desktop";

    ASSERT_TRUE(register_file_and_protocol(target));
    EXPECT_EQ(slurp(project_entry).find("Icon="), std::string::npos);

    fs::create_directories(exe.parent_path() / "resources");
    std::ofstream(exe.parent_path() / "resources" / "file-icon.ico") << "icon";
    ASSERT_TRUE(register_file_and_protocol(target));
    const std::string first = slurp(project_entry);
    EXPECT_NE(first.find("Icon=" + (exe.parent_path() / "resources" / "file-icon.ico").string() + "\n"),
              std::string::npos)
        << first;

    ASSERT_TRUE(register_file_and_protocol(target));
    EXPECT_EQ(slurp(project_entry), first);
    // No temporary files are left beside the entries.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(home.data() / "applications")) {
        if (e.path().extension() == ".desktop") ++entries;
        else EXPECT_EQ(e.path().filename(), "mimeinfo.cache") << e.path();
    }
    EXPECT_EQ(entries, 2u);
}

TEST(Registration, FirstFailureStopsTheRest)
{
    dravel_test::TempHome home;
    fs::create_directories(home.data());
    std::ofstream(home.data() / "applications") << "not a folder";
    auto r = register_file_and_protocol({ExecutionScope::Prod, "/opt/dravel/dravel", home.data()});
    ASSERT_FALSE(r);
    EXPECT_FALSE(fs::exists(home.data() / "mime" / "packages" / "Dravel.Project.xml"));
}
