#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <dravel_error/error.hpp>

namespace dravel::process::main::ui_target {

// Where the main windows take their pages from. Mirrors the App and Url
// variants of the window system's content description, which builds its own
// value from this one.
struct AppLocation {
    std::filesystem::path folder;
};
struct UrlLocation {
    std::string url;
};
using UiLocation = std::variant<AppLocation, UrlLocation>;

enum class UiTarget { Bundled = 0, Dev = 1 };

// "bundled" or no option gives Bundled, "dev" gives Dev; anything else is
// nullopt, which the entry turns into the fatal "Invalid ui target".
std::optional<UiTarget> from_option(const std::optional<std::string>& text);

// Dev: the development server; Bundled: "resources/ui" beside the executable,
// not looked up (a missing folder shows when the window serves its pages).
dravel_error::Result<UiLocation> location(UiTarget target);

// "Dev (Ok(Url(\"http://localhost:34256/\")))", "Bundled (Ok(App(\"/...\")))"
// or "... (Err(<error>))".
std::string display(UiTarget target);

} // namespace dravel::process::main::ui_target
