#include <gtest/gtest.h>

#include "rules.hpp"

using namespace dravel_window;
using namespace dravel_window::gtk::rules;
using K = WindowPosition::Kind;

TEST(Placement, CornersCentresAndPointsOffEveryDisplay)
{
    const Rect primary{0, 0, 1920, 1080};
    const std::vector<Rect> displays{primary, {1920, 0, 1280, 1024}};
    struct Case {
        WindowPosition position;
        std::optional<Point> at;
        bool warned;
    };
    const std::vector<Case> cases = {
        {{K::None}, std::nullopt, false},
        {{K::TopLeft}, Point{40, 40}, false},
        {{K::TopRight}, Point{1920 - 400 - 40, 40}, false},
        {{K::BottomLeft}, Point{40, 1080 - 300 - 40}, false},
        {{K::BottomRight}, Point{1480, 740}, false},
        {{K::Center}, Point{760, 390}, false},
        {{K::TopCenter}, Point{760, 0}, false},
        {{K::Explicit, 2000, 500}, Point{2000, 500}, false},
        {{K::Explicit, 1920, 1080}, Point{1920, 1080}, false},  // edges belong to a display
        {{K::Explicit, 5000, 5000}, Point{760, 390}, true},
        {{K::Explicit, -1, 0}, Point{760, 390}, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        bool warned = false;
        EXPECT_EQ(place(cases[i].position, primary, displays, 400, 300, &warned), cases[i].at) << i;
        EXPECT_EQ(warned, cases[i].warned) << i;
    }
}

TEST(ScalingCheck, InnerWidthTextAndVerdict)
{
    EXPECT_EQ(parse_inner_width("1200"), 1200);
    EXPECT_EQ(parse_inner_width("+12"), 12);
    EXPECT_EQ(parse_inner_width("-5"), -5);
    EXPECT_EQ(parse_inner_width("2147483647"), 2147483647);
    EXPECT_EQ(parse_inner_width("-2147483648"), -2147483648LL);
    for (const char* bad : {"", "+", "-", "12.5", "abc", " 12", "2147483648", "99999999999999999999"})
        EXPECT_EQ(parse_inner_width(bad), std::nullopt) << bad;
    EXPECT_FALSE(needs_resize_workaround(1200, 1210));
    EXPECT_FALSE(needs_resize_workaround(1200, 1190));
    EXPECT_TRUE(needs_resize_workaround(1200, 1211));
    EXPECT_TRUE(needs_resize_workaround(1200, 1189));
}

TEST(DevelopmentPages, OnlyFromLoopback)
{
    for (const char* ok : {"http://localhost:34256/", "http://127.0.0.1:3000/x", "https://127.9.8.7/", "http://[::1]:80/",
                           "HTTP://LOCALHOST/"})
        EXPECT_TRUE(loopback_url(ok)) << ok;
    for (const char* bad : {"http://example.com/", "http://localhost.example.com/", "http://127.0.0.1.nip.io/",
                            "http://user@localhost/", "file:///etc/passwd", "ftp://localhost/", "http://128.0.0.1/",
                            "http://127.0.0.256/", "http://[::2]/", "localhost:34256", "http:///x"})
        EXPECT_FALSE(loopback_url(bad)) << bad;
    EXPECT_EQ(origin_of("http://LocalHost:34256/a?b"), "http://localhost:34256");
}

TEST(LogicalSizes, RoundHalvesAwayAndClamp)
{
    EXPECT_EQ(logical(1201, 2), 601u);
    EXPECT_EQ(logical(1199, 2), 600u);
    EXPECT_EQ(logical(1000, 1.5), 667u);
    EXPECT_EQ(logical(-5, 1), 0u);
    EXPECT_EQ(logical(1e12, 1), 4294967295u);
}
