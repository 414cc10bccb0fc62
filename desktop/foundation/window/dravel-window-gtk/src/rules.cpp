#include "rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dravel_window::gtk::rules {

namespace {
constexpr std::int32_t kMargin = 40;

bool contains(const Rect& r, std::int32_t x, std::int32_t y)
{
    return x >= r.x && y >= r.y && static_cast<std::int64_t>(x) <= static_cast<std::int64_t>(r.x) + r.width &&
           static_cast<std::int64_t>(y) <= static_cast<std::int64_t>(r.y) + r.height;
}

std::string lower(std::string_view s)
{
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
} // namespace

std::optional<Point> place(const WindowPosition& position, const Rect& primary, const std::vector<Rect>& displays,
                           std::int32_t width, std::int32_t height, bool* warned)
{
    using K = WindowPosition::Kind;
    const std::int32_t left = primary.x + kMargin;
    const std::int32_t right = primary.x + primary.width - width - kMargin;
    const std::int32_t top = primary.y + kMargin;
    const std::int32_t bottom = primary.y + primary.height - height - kMargin;
    const std::int32_t cx = primary.x + primary.width / 2 - width / 2;
    const std::int32_t cy = primary.y + primary.height / 2 - height / 2;
    switch (position.kind) {
    case K::None: return std::nullopt;
    case K::TopLeft: return Point{left, top};
    case K::TopRight: return Point{right, top};
    case K::BottomLeft: return Point{left, bottom};
    case K::BottomRight: return Point{right, bottom};
    case K::Center: return Point{cx, cy};
    case K::TopCenter: return Point{cx, primary.y};
    case K::Explicit:
        for (const auto& d : displays)
            if (contains(d, position.x, position.y)) return Point{position.x, position.y};
        if (warned) *warned = true;
        return Point{cx, cy};
    }
    return std::nullopt;
}

std::optional<std::int32_t> parse_inner_width(std::string_view text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

bool needs_resize_workaround(std::int32_t expected, std::int32_t page)
{
    return std::llabs(static_cast<long long>(expected) - page) > 10;
}

std::string origin_of(std::string_view url)
{
    const auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return {};
    const auto start = colon + 3;
    auto end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = url.size();
    if (end == start) return {};
    return lower(url.substr(0, colon)) + "://" + lower(url.substr(start, end - start));
}

bool loopback_url(std::string_view url)
{
    const auto origin = origin_of(url);
    std::string_view rest;
    if (origin.rfind("http://", 0) == 0) {
        rest = std::string_view(origin).substr(7);
    } else if (origin.rfind("https://", 0) == 0) {
        rest = std::string_view(origin).substr(8);
    } else {
        return false;
    }
    if (rest.find('@') != std::string_view::npos) return false;
    std::string_view host = rest;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        const auto after = host.substr(close + 1);
        if (!after.empty() && after.front() != ':') return false;
        return host.substr(1, close - 1) == "::1";
    }
    if (const auto c = host.find(':'); c != std::string_view::npos) host = host.substr(0, c);
    if (host == "localhost") return true;
    // 127.0.0.0/8, written as four decimal parts.
    int parts = 0;
    std::size_t i = 0;
    std::string first;
    while (i <= host.size()) {
        const auto dot = host.find('.', i);
        const auto part = host.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        if (std::stoi(std::string(part)) > 255) return false;
        if (parts == 0) first = std::string(part);
        ++parts;
        if (dot == std::string_view::npos) break;
        i = dot + 1;
    }
    return parts == 4 && first == "127";
}

std::uint32_t logical(double physical, double scale)
{
    if (!(scale > 0)) scale = 1;
    const double v = std::round(physical / scale);
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

} // namespace dravel_window::gtk::rules
