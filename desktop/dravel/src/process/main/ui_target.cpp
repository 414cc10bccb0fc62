#include "process/main/ui_target.hpp"

#include "util/paths.hpp"

namespace dravel::process::main::ui_target {

std::optional<UiTarget> from_option(const std::optional<std::string>& text)
{
    if (!text || *text == "bundled") return UiTarget::Bundled;
    if (*text == "dev") return UiTarget::Dev;
    return std::nullopt;
}

dravel_error::Result<UiLocation> location(UiTarget target)
{
    if (target == UiTarget::Dev) return UrlLocation{"http://localhost:34256/"};
    auto exe = util::paths::current_exe();
    if (!exe) return tl::unexpected(exe.error());
    if (!exe->has_parent_path()) return dravel_error::fail("Failed to get parent directory");
    return AppLocation{exe->parent_path() / "resources" / "ui"};
}

std::string display(UiTarget target)
{
    std::string out = target == UiTarget::Dev ? "Dev (" : "Bundled (";
    auto loc = location(target);
    if (!loc) {
        out += "Err(" + loc.error().chain_text() + ")";
    } else if (const auto* app = std::get_if<AppLocation>(&*loc)) {
        out += "Ok(App(" + dravel_error::quoted_path(app->folder) + "))";
    } else {
        out += "Ok(Url(" + dravel_error::quoted(std::get<UrlLocation>(*loc).url) + "))";
    }
    return out + ")";
}

} // namespace dravel::process::main::ui_target
