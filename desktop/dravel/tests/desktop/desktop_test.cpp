// The real program on a private X server: the main window shows a bundle from
// the resources folder, which talks to the store through the page bridge.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <dravel_json/codec.hpp>
#include <dravel_store/commands.hpp>
#include <dravel_store/generated/state.hpp>
#include <dravel_test_display/servers.hpp>

#include "one_scene_project.hpp"
#include "process_runner.hpp"

namespace fs = std::filesystem;
using K = dravel_store::CommandKind;

namespace {

std::string create_project_text()
{
    dravel_store::GenericCommand c;
    c.kind = K::ProjectCreate{dravel_test::one_scene_project()};
    return dravel_json::to_text(c);
}

// The page leaves (request.exit) only once every step worked; the test reads
// the window's size while it waits.
std::string page()
{
    return R"PAGE(<!doctype html><html><head><title>t</title></head><body style="background: rgb(10, 200, 30)"><script>
const steps = [];
(async () => {
  const index = await fetch("dravel://app/index.html");
  if (index.status !== 200 || index.headers.get("Content-Type") !== "text/html") return;
  steps.push("index");
  const sessions = await fetch(window.dravel.resource.getUrl("list_log_sessions", []));
  if (sessions.status !== 200 || !Array.isArray(await sessions.json())) return;
  steps.push("resource");
  let created = false;
  window.dravel.ipc.listen((event) => {
    if (event.kind === "StoreSnapshot" && !created) {
      created = true;
      window.dravel.ipc.send()PAGE" + create_project_text() + R"PAGE();
    } else if (event.kind === "StorePatch" && created) {
      steps.push("patch");
      window.dravel.control.send({ type: "set-size", width: 800, height: 600 });
      setTimeout(() => window.dravel.ipc.send({ kind: { kind: "request.exit" } }), 1500);
    }
  });
})();
</script></body></html>)PAGE";
}

// The program as a hard link beside its own resources folder.
struct Installed {
    fs::path root;
    fs::path exe;
    Installed()
    {
        char tmpl[] = "/tmp/dravel-desktop-XXXXXX";
        root = ::mkdtemp(tmpl);
        exe = root / "dravel";
        std::error_code ec;
        fs::create_hard_link(DRAVEL_EXE, exe, ec);
        if (ec) fs::copy_file(DRAVEL_EXE, exe);
        fs::create_directories(root / "resources" / "ui");
        std::ofstream(root / "resources" / "ui" / "index.html") << page();
    }
    ~Installed() { fs::remove_all(root); }
};

// The main window's line of the window tree ("Dravel": ... 800x600+0+0 ...).
std::string window_geometry(const std::string& display)
{
    const std::string cmd = "DISPLAY=" + display + " xwininfo -root -tree 2>/dev/null | grep '\"Dravel\": '";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

} // namespace

TEST(Desktop, MainWindowShowsTheBundleAndThePageDrivesTheStoreAndItsWindow)
{
    dravel_test::XServer x;
    dravel_test::TempHome home;
    Installed app;
    bool sized = false;
    std::map<std::string, std::optional<std::string>> env{{"DISPLAY", x.display()},
                                                          {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                                          {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                                          {"GDK_BACKEND", "x11"},
                                                          {"GSETTINGS_BACKEND", "memory"},
                                                          {"DRAVEL_EXECUTION_SCOPE", "dev"},
                                                          {"WAYLAND_DISPLAY", std::nullopt}};
    auto last_poll = std::chrono::steady_clock::now();
    auto r = dravel_test::run_program(app.exe.string(), {}, home, env, [&] {
        if (std::chrono::steady_clock::now() - last_poll > std::chrono::milliseconds(200)) {
            last_poll = std::chrono::steady_clock::now();
            if (window_geometry(x.display()).find(" 800x600+") != std::string::npos) sized = true;
        }
        return false;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(sized) << r.out;
    EXPECT_EQ(r.out.find("Failed to parse"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("No window is shown"), std::string::npos) << r.out;
}
