#include "dravel_error_reporting/timezone.hpp"

#include <fstream>
#include <system_error>

#include "client.hpp"

namespace dravel_error_reporting {

namespace fs = std::filesystem;

namespace {

bool valid_zone_name(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.back() == '/') return false;
    if (name.find("..") != std::string_view::npos) return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '+' || c == '/';
        if (!ok) return false;
    }
    return true;
}

// "/usr/share/zoneinfo/posix/Europe/Paris" -> "Europe/Paris"
std::optional<std::string> zone_from_path(std::string_view path)
{
    constexpr std::string_view marker = "zoneinfo/";
    auto at = path.rfind(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view name = path.substr(at + marker.size());
    for (std::string_view variant : {"posix/", "right/"}) {
        if (name.substr(0, variant.size()) == variant) name.remove_prefix(variant.size());
    }
    if (!valid_zone_name(name)) return std::nullopt;
    return std::string(name);
}

} // namespace

namespace detail {

std::string timezone_id_from(const char* tz, const fs::path& localtime, const fs::path& timezone_file,
                             const fs::path& zoneinfo_root)
{
    std::error_code ec;
    if (tz && *tz) {
        std::string_view v(tz);
        if (v.front() == ':') v.remove_prefix(1);
        if (!v.empty() && v.front() == '/') {
            if (auto z = zone_from_path(v)) return *z;
        } else if (valid_zone_name(v) && fs::is_regular_file(zoneinfo_root / v, ec)) {
            return std::string(v);
        }
    }
    fs::path target = fs::read_symlink(localtime, ec);
    if (!ec) {
        if (auto z = zone_from_path(target.string())) return *z;
    }
    std::ifstream in(timezone_file);
    std::string line;
    if (in && std::getline(in, line)) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
        if (valid_zone_name(line)) return line;
    }
    return "Unknown";
}

} // namespace detail

std::string timezone_id()
{
    return detail::timezone_id_from(std::getenv("TZ"), "/etc/localtime", "/etc/timezone", "/usr/share/zoneinfo");
}

} // namespace dravel_error_reporting
