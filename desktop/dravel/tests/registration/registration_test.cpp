#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <dravel_test_log/capture.hpp>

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

unsigned mode_of(const fs::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// What a command prints on standard output, run with only `env`.
std::string output_of(const std::string& env, const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(("env -i " + env + " " + command + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// How many warnings and errors logged since the last clear contain `text`.
std::size_t warnings_with(const std::string& text)
{
    std::size_t n = 0;
    for (const auto& w : dravel_test::LogCapture::instance().warnings()) n += w.find(text) != std::string::npos;
    return n;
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

TEST(Registration, FoldersAreAtMost0755AndExistingOnesKeepTheirMode)
{
    struct Case {
        mode_t umask;
        unsigned made;
    };
    for (const Case c : {Case{0, 0755}, Case{022, 0755}, Case{027, 0750}}) {
        dravel_test::TempHome home;
        fs::create_directories(home.data() / "mime");
        ::chmod((home.data() / "mime").c_str(), 0700);
        const mode_t old = ::umask(c.umask);
        auto r = register_file_and_protocol({ExecutionScope::Prod, "/opt/dravel/dravel", home.data()});
        ::umask(old);
        ASSERT_TRUE(r) << r.error().chain_text();
        EXPECT_EQ(mode_of(home.data() / "applications"), c.made) << c.umask;
        EXPECT_EQ(mode_of(home.data() / "mime" / "packages"), c.made) << c.umask;
        EXPECT_EQ(mode_of(home.data() / "mime"), 0700u) << c.umask;
    }
}

// The desktop's own tool finds this executable as the handler of the scheme
// and of project files, and knows a project file by its name.
TEST(Registration, TheDesktopFindsTheHandlers)
{
    dravel_test::TempHome home;
    // The desktop skips entries whose program is not there.
    const fs::path exe = home.path() / "my app" / "dravel";
    fs::create_directories(exe.parent_path());
    std::ofstream(exe) << "#!/bin/sh\n";
    ::chmod(exe.c_str(), 0755);
    ASSERT_TRUE(register_file_and_protocol({ExecutionScope::Prod, exe, home.data()}));
    std::ofstream(home.path() / "demo.dvproj") << "x";

    const std::string env = "HOME=" + home.path().string() + " XDG_DATA_HOME=" + home.data().string() +
                            " XDG_CONFIG_HOME=" + (home.path() / "config").string() +
                            " XDG_DATA_DIRS=/usr/share PATH=/usr/bin:/bin";
    const std::string scheme = output_of(env, "gio mime x-scheme-handler/dravel");
    EXPECT_NE(scheme.find("dravel.desktop"), std::string::npos) << scheme;
    const std::string project = output_of(env, "gio mime application/x-dravel-project");
    EXPECT_NE(project.find("Dravel.Project.desktop"), std::string::npos) << project;
    const std::string type =
        output_of(env, "gio info -a standard::content-type " + (home.path() / "demo.dvproj").string());
    EXPECT_NE(type.find("application/x-dravel-project"), std::string::npos) << type;
}

TEST(Registration, AMissingCacheToolIsNamedOnceWithItsPackage)
{
    dravel_test::LogCapture::instance().clear();
    dravel_test::TempHome home;
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    fs::create_directories(home.path() / "empty-bin");
    ::setenv("PATH", (home.path() / "empty-bin").c_str(), 1);
    const RegistrationTarget target{ExecutionScope::Prod, "/opt/dravel/dravel", home.data()};
    auto first = register_file_and_protocol(target);
    auto second = register_file_and_protocol(target);
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(warnings_with("update-desktop-database is not installed (package desktop-file-utils)"), 1u);
    EXPECT_EQ(warnings_with("update-mime-database is not installed (package shared-mime-info)"), 1u);
    EXPECT_FALSE(fs::exists(home.data() / "applications" / "mimeinfo.cache"));
}
