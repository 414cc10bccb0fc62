#include <gtest/gtest.h>

#include "entry.hpp"

using dravel::main_role_args;
using dravel::MainCommand;
using dravel::process::main::UiTarget;

TEST(MainRoleArgs, TargetIsADeepLinkOnlyWithAnExactPrefix)
{
    struct Case {
        const char* target;
        bool deep_link;
    };
    const Case cases[] = {
        {"dravel://account/authorize/abc", true},
        {"dravel-dev://x", true},
        {"dravel:/x", false},
        {"Dravel://x", false},
        {"DRAVEL-DEV://x", false},
        {"/home/me/Dravel Projects/a.dvprojbundle", false},
        {"", false},
    };
    for (const auto& c : cases) {
        MainCommand cmd;
        cmd.target = c.target;
        auto args = main_role_args(cmd);
        ASSERT_TRUE(args);
        EXPECT_EQ(args->deep_link.has_value(), c.deep_link) << c.target;
        EXPECT_EQ(args->project_path.has_value(), !c.deep_link) << c.target;
        EXPECT_EQ(c.deep_link ? *args->deep_link : *args->project_path, c.target);
    }
}

TEST(MainRoleArgs, OptionsCarryOverAndUiIsChecked)
{
    MainCommand cmd{"dev", "tpl", "cut", true, false, true, std::nullopt};
    auto args = main_role_args(cmd);
    ASSERT_TRUE(args);
    EXPECT_EQ(args->ui, UiTarget::Dev);
    EXPECT_EQ(args->template_, "tpl");
    EXPECT_EQ(args->tool, "cut");
    EXPECT_TRUE(args->recorder);
    EXPECT_FALSE(args->preview_first_take);
    EXPECT_TRUE(args->create_if_not_exist);
    EXPECT_FALSE(args->project_path || args->deep_link);

    for (const char* bad : {"Dev", "", "bundled "}) {
        cmd.ui = bad;
        EXPECT_FALSE(main_role_args(cmd)) << '"' << bad << '"';
    }
    cmd.ui = std::nullopt;
    EXPECT_EQ(main_role_args(cmd)->ui, UiTarget::Bundled);
}

TEST(MainRoleArgs, LogNames)
{
    EXPECT_EQ(dravel::log_name(MainCommand{}), "main");
    EXPECT_EQ(dravel::log_name(dravel::ServiceCommand{"player", "x", false}), "player");
    EXPECT_EQ(dravel::log_name(dravel::ScreenPickerCommand{"screen"}), "screen-picker");
    EXPECT_EQ(dravel::log_name(dravel::DumpBuildInfoCommand{}), "dump-build-info");
}
