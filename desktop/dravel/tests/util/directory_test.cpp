#include <gtest/gtest.h>

#include "process_runner.hpp"
#include "util/directory.hpp"

namespace fs = std::filesystem;
using namespace dravel::util::directory;

TEST(FileNames, Sanitizing)
{
    struct Case {
        std::string in;
        std::string file;
        std::string dir;
    };
    const Case cases[] = {
        {"a:b?c\td", "abcd", "abcd"},
        {"My Take. été", "My Take. été", "My_Take._été"},
        {"<>:\"/\\|?*", "", ""},
        {std::string("x\0y\x1f", 4) + "z", "xyz", "xyz"},
        {"CON", "CON", "CON"},
        {"trailing. ", "trailing. ", "trailing._"},
        {"a\tb c", "ab c", "ab_c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_file_name(c.in), c.file) << c.in;
        EXPECT_EQ(sanitize_dir_name(c.in), c.dir) << c.in;
    }
}

TEST(FileNames, UniqueDirPathTriesNameThenTimeThenNumbers)
{
    dravel_test::TempHome home;
    const fs::path base = home.path();
    int next_suffix = 0;
    std::vector<int> suffixes = {7, 7, 42};
    const UniqueDirSources sources{[] { return std::string("2024-01-02_03-04-05"); },
                                   [&] { return suffixes.at(next_suffix++); }};

    auto first = unique_dir_path(base, "My Export?", sources);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, base / "My_Export");
    fs::create_directory(*first);

    auto second = unique_dir_path(base, "My Export?", sources);
    EXPECT_EQ(*second, base / "My_Export_2024-01-02_03-04-05");
    fs::create_directory(*second);

    auto third = unique_dir_path(base, "My Export?", sources);
    EXPECT_EQ(*third, base / "My_Export_7");
    fs::create_directory(*third);

    auto fourth = unique_dir_path(base, "My Export?", sources);
    EXPECT_EQ(*fourth, base / "My_Export_42");
    EXPECT_FALSE(fs::exists(*fourth)); // nothing is created
}

TEST(FileNames, UniqueDirPathGivesUpAfterAHundredTries)
{
    dravel_test::TempHome home;
    const fs::path base = home.path();
    fs::create_directory(base / "x");
    fs::create_directory(base / "x_now");
    fs::create_directory(base / "x_1");
    int calls = 0;
    auto r = unique_dir_path(base, "x", {[] { return std::string("now"); }, [&] { ++calls; return 1; }});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "failed to find unique dir");
    EXPECT_EQ(calls, 100);
}

TEST(FileNames, EmptyCleanNameStartsFromTheBase)
{
    dravel_test::TempHome home;
    auto r = unique_dir_path(home.path(), "???", {[] { return std::string("2024-01-02_03-04-05"); }, [] { return 1; }});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->filename(), "_2024-01-02_03-04-05");
}

TEST(FileNames, RevealOfAMissingPathFailsBeforeStartingAnything)
{
    auto r = dravel::util::reveal_in_explorer("/nonexistent/dravel/file.mp4");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("No such file"), std::string::npos) << r.error().display();
}
