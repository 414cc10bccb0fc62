#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "process_runner.hpp"

using dravel_test::run_program;
using dravel_test::TempHome;

namespace {

constexpr const char* kInjected = "Injecting 'main' subcommand\n";

dravel_test::RunResult run(const TempHome& home, const std::vector<std::string>& args,
                           const std::map<std::string, std::optional<std::string>>& env = {})
{
    return run_program(DRAVEL_EXE, args, home, env);
}

// A first main instance keeps running: stop it once it has registered and
// listens (its endpoint exists, so it is ready for an orderly stop). The files
// are renamed into place whole, so seeing them means they are complete.
dravel_test::RunResult run_main_until_registered(const TempHome& home, const std::vector<std::string>& args,
                                                 const std::map<std::string, std::optional<std::string>>& env,
                                                 const std::string& scheme, const std::string& scope)
{
    const auto scheme_entry = home.data() / "applications" / (scheme + ".desktop");
    const auto project_entry = home.data() / "applications" / "Dravel.Project.desktop";
    const auto endpoint = home.data() / "dravel" / "ipc" / (scope + "-dravel_main.sock");
    return run_program(DRAVEL_EXE, args, home, env, [=] {
        return std::filesystem::exists(scheme_entry) && std::filesystem::exists(project_entry) &&
               std::filesystem::exists(endpoint);
    });
}

std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(Entry, HelpIsShownAfterTheInjectionNotice)
{
    TempHome home;
    auto r = run(home, {"--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind(std::string(kInjected) + "Usage: dravel main [OPTIONS] [TARGET]\n", 0), 0u) << r.out;
}

TEST(Entry, SecondParseFailuresExitWithTwo)
{
    TempHome home;
    for (const char* arg : {"--version", "--bogus"}) {
        auto r = run(home, {arg});
        EXPECT_EQ(r.exit_code, 2) << arg;
        EXPECT_EQ(r.out, kInjected) << arg;
        EXPECT_NE(r.err.find(std::string("error: unexpected argument '") + arg + "' found"), std::string::npos) << r.err;
    }
}

TEST(Entry, ScreenPickerRejectsAnUnknownModeFatally)
{
    TempHome home;
    auto r = run(home, {"screen-picker", "--mode", "Region"});
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_NE(r.err.find("thread 'main' panicked at 'Invalid mode: Region'"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Injecting"), std::string::npos);
}

TEST(Entry, ScreenPickerErrorIsOneJsonLine)
{
    // Without a display the picker cannot open its windows.
    TempHome home;
    auto r = run(home, {"screen-picker", "--mode", "window"}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.rfind("{\"Error\":\"", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
}

TEST(Entry, DumpBuildInfoPrintsOnlyThePathDocument)
{
    TempHome home;
    auto r = run(home, {"dump-build-info"}, {{"PATH", "/usr/bin:/opt/a \"b\""}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"Path\": \"/usr/bin:/opt/a \\\"b\\\"\"\n}\n");

    auto unset = run(home, {"dump-build-info"}, {{"PATH", std::nullopt}});
    EXPECT_EQ(unset.exit_code, 101);
    EXPECT_NE(unset.err.find("PATH"), std::string::npos) << unset.err;
}

TEST(Entry, FatalStartUpChecks)
{
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::optional<std::string>> env;
        std::string message;
    };
    const Case cases[] = {
        {{"main", "--ui", "Dev"}, {}, "Invalid ui target"},
        {{"screen-overlay", "--target", "display", "--target-id", "1"}, {}, "Invalid target: display"},
        {{"dump-build-info"}, {{"DRAVEL_EXECUTION_SCOPE", "Dev"}}, "Invalid execution scope: Dev"},
        {{"dump-build-info"}, {{"DRAVEL_EXECUTION_SCOPE", ""}}, "Invalid execution scope: "},
    };
    for (const auto& c : cases) {
        TempHome home;
        auto r = run(home, c.args, c.env);
        EXPECT_EQ(r.exit_code, 101) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(Entry, RolesThatReturnExitWithZeroOrOne)
{
    struct Case {
        std::vector<std::string> args;
        int exit_code;
    };
    const Case cases[] = {
        {{"screen-overlay", "--target", "window", "--target-id", "not-a-number"}, 0},
        {{"screen-overlay", "--target", "screen", "--target-id", "DISPLAY1", "--region-x=-20"}, 0},
        // No main instance listens there: the service fails and exits with 1.
        {{"service", "--service", "player", "--ipc", "F:::/nonexistent/dravel.sock:::1"}, 1},
        {{"log", "--list", "--override-log-path", "/nonexistent/dravel-logs"}, 0},
    };
    for (const auto& c : cases) {
        TempHome home;
        auto r = run(home, c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << ": " << r.err;
    }
}

TEST(Entry, ExplicitMainShowsNoNoticeAndRegisters)
{
    TempHome home;
    auto r = run_main_until_registered(home, {"main"}, {}, "dravel", "prod");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("Injecting"), std::string::npos);
    EXPECT_NE(r.out.find("Using execution scope: prod"), std::string::npos) << r.out;

    const auto apps = home.data() / "applications";
    const std::string scheme = slurp(apps / "dravel.desktop");
    EXPECT_NE(scheme.find(std::string("Exec=\"") + DRAVEL_EXE + "\" %u\n"), std::string::npos) << scheme;
    EXPECT_NE(scheme.find("MimeType=x-scheme-handler/dravel;\n"), std::string::npos);
    const std::string project = slurp(apps / "Dravel.Project.desktop");
    EXPECT_NE(project.find(std::string("Exec=\"") + DRAVEL_EXE + "\" %f\n"), std::string::npos) << project;
    EXPECT_NE(slurp(home.data() / "mime" / "packages" / "Dravel.Project.xml").find("<glob pattern=\"*.dvproj\"/>"),
              std::string::npos);

    struct stat st {};
    ASSERT_EQ(stat((home.data() / "dravel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Entry, BareTargetRunsTheMainRoleInTheDevScope)
{
    TempHome home;
    auto r = run_main_until_registered(home, {"dravel-dev://account/authorize/token"},
                                       {{"DRAVEL_EXECUTION_SCOPE", "dev"}}, "dravel-dev", "dev");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind(kInjected, 0), 0u);
    EXPECT_NE(r.out.find("Using execution scope: dev"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::exists(home.data() / "applications" / "dravel-dev.desktop"));
    EXPECT_FALSE(std::filesystem::exists(home.data() / "applications" / "dravel.desktop"));
}
