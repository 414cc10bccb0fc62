#include <gtest/gtest.h>

#include "cli/cli.hpp"

using dravel::Cli;
using dravel::CliCommand;
using dravel::cli::ErrorKind;

namespace {

tl::expected<Cli, dravel::cli::ParseError> parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "dravel");
    return Cli::try_parse(args);
}

} // namespace

TEST(CommandLine, SuccessfulParses)
{
    struct Case {
        std::vector<std::string> args;
        CliCommand expected;
    };
    const Case cases[] = {
        {{"main"}, dravel::MainCommand{}},
        {{"main", "-u", "dev", "--template=t", "--tool", "cut", "--recorder", "/p/x.dvproj",
          "--preview-first-take", "--create-if-not-exist"},
         dravel::MainCommand{"dev", "t", "cut", true, true, true, "/p/x.dvproj"}},
        {{"main", "-udev"}, dravel::MainCommand{"dev", {}, {}, false, false, false, {}}},
        {{"main", "--ui="}, dravel::MainCommand{"", {}, {}, false, false, false, {}}},
        // A sub-command's name after `main` is a target like any other.
        {{"main", "log"}, dravel::MainCommand{{}, {}, {}, false, false, false, "log"}},
        {{"main", "--", "-weird"}, dravel::MainCommand{{}, {}, {}, false, false, false, "-weird"}},
        {{"service", "--ipc", "x", "--service", "player"}, dravel::ServiceCommand{"player", "x", false}},
        {{"service", "--service=player", "--ipc=", "--enable-gpu"}, dravel::ServiceCommand{"player", "", true}},
        {{"log", "-s", "123456789", "-w"}, dravel::LogCommand{"123456789", false, true, {}}},
        {{"log", "-l", "--override-log-path", "/tmp/l"}, dravel::LogCommand{{}, true, false, "/tmp/l"}},
        {{"dump-build-info"}, dravel::DumpBuildInfoCommand{}},
        {{"screen-overlay", "--target", "screen", "--target-id", "abc", "--region-x=-20", "--region-y", "+5",
          "--region-width", "1920", "--region-height", "2147483647"},
         dravel::ScreenOverlayCommand{"screen", "abc", -20, 5, 1920, 2147483647}},
        {{"screen-overlay", "--target", "window", "--target-id", "15", "--region-x=-2147483648"},
         dravel::ScreenOverlayCommand{"window", "15", -2147483648, {}, {}, {}}},
        {{"screen-picker", "--mode", "Region"}, dravel::ScreenPickerCommand{"Region"}},
    };
    for (const auto& c : cases) {
        auto cli = parse(c.args);
        ASSERT_TRUE(cli) << c.args[0] << ": " << cli.error().text;
        EXPECT_EQ(cli->command, c.expected) << c.args[0] << " (case with " << c.args.size() << " args)";
    }
}

TEST(CommandLine, Failures)
{
    struct Case {
        std::vector<std::string> args;
        ErrorKind kind;
        std::string needle;  // part of the printed text
    };
    const Case cases[] = {
        {{}, ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand, "Commands:"},
        {{"--help"}, ErrorKind::DisplayHelp, "Usage: dravel <COMMAND>"},
        {{"-V"}, ErrorKind::DisplayVersion, "dravel 0.13.1\n"},
        {{"/home/me/project"}, ErrorKind::InvalidSubcommand, "'/home/me/project'"},
        {{"Log"}, ErrorKind::InvalidSubcommand, "unrecognized subcommand 'Log'"},
        {{"--ui", "dev"}, ErrorKind::UnknownArgument, "'--ui'"},
        {{"main", "--version"}, ErrorKind::UnknownArgument, "Usage: dravel main [OPTIONS] [TARGET]"},
        {{"main", "-h"}, ErrorKind::DisplayHelp, "Target ui to run, could be 'bundled' or 'dev'"},
        {{"main", "a", "b"}, ErrorKind::UnknownArgument, "unexpected argument 'b' found"},
        {{"main", "--ui", "dev", "--ui", "bundled"}, ErrorKind::ArgumentConflict, "'--ui <UI>' cannot be used multiple times"},
        {{"main", "--ui"}, ErrorKind::NoValue, "'--ui <UI>'"},
        {{"main", "--recorder=yes"}, ErrorKind::UnknownArgument, "'yes'"},
        {{"dump-build-info", "x"}, ErrorKind::UnknownArgument, "'x'"},
        {{"service", "--service", "player"}, ErrorKind::MissingRequiredArgument, "--ipc <IPC>"},
        {{"screen-overlay", "--target", "screen", "--target-id", "a", "--region-x", "-20"}, ErrorKind::NoValue,
         "--region-x <REGION_X>"},
        {{"screen-overlay", "--target", "screen", "--target-id", "a", "--region-width", "2147483648"},
         ErrorKind::InvalidValue, "'2147483648'"},
        {{"screen-overlay", "--target", "screen", "--target-id", "a", "--region-width", "12px"},
         ErrorKind::InvalidValue, "'12px'"},
        {{"screen-overlay", "--target", "screen", "--target-id", "a", "--region-width", "-"},
         ErrorKind::InvalidValue, "'-'"},
        {{"screen-picker"}, ErrorKind::MissingRequiredArgument, "--mode <MODE>"},
        {{"main", "\xff"}, ErrorKind::InvalidUtf8, "UTF-8"},
    };
    for (const auto& c : cases) {
        auto cli = parse(c.args);
        const std::string label = c.args.empty() ? "(none)" : c.args.back();
        ASSERT_FALSE(cli) << label;
        EXPECT_EQ(cli.error().kind, c.kind) << label << ": " << cli.error().text;
        EXPECT_NE(cli.error().text.find(c.needle), std::string::npos) << label << ": " << cli.error().text;
    }
}

TEST(CommandLine, ErrorsCarryUsageAndHint)
{
    auto cli = parse({"service", "--bogus"});
    ASSERT_FALSE(cli);
    EXPECT_EQ(cli.error().text,
              "error: unexpected argument '--bogus' found\n\n"
              "Usage: dravel service [OPTIONS] --service <SERVICE> --ipc <IPC>\n\n"
              "For more information, try '--help'.\n");
    EXPECT_FALSE(cli.error().is_display());
}

TEST(CommandLine, RootHelpListsSubcommandsInOrder)
{
    auto cli = parse({"-h"});
    ASSERT_FALSE(cli);
    const std::string& text = cli.error().text;
    std::size_t last = 0;
    for (const char* name : {"  main", "  service", "  log", "  dump-build-info", "  screen-overlay", "  screen-picker"}) {
        const auto at = text.find(name, last);
        ASSERT_NE(at, std::string::npos) << name;
        last = at;
    }
    EXPECT_NE(text.find("Launches the screen overlay for the given target"), std::string::npos);
    EXPECT_NE(text.find("-V, --version"), std::string::npos);
}

TEST(CommandLine, FillingRecordsReportsWhatIsMissing)
{
    struct Case {
        dravel::cli::Matches matches;
        ErrorKind kind;
        std::string text;
    };
    const Case cases[] = {
        {{std::nullopt, {}}, ErrorKind::MissingSubcommand, "A subcommand is required but one was not provided."},
        {{"bogus", {}}, ErrorKind::InvalidSubcommand, "The subcommand 'bogus' wasn't recognized"},
        {{"screen-overlay", {{"target", std::string("screen")}}}, ErrorKind::MissingRequiredArgument,
         "The following required argument was not provided: target_id"},
        {{"main", {}}, ErrorKind::MissingRequiredArgument, "The following required argument was not provided: recorder"},
    };
    for (const auto& c : cases) {
        auto cli = Cli::from_matches(c.matches);
        ASSERT_FALSE(cli) << c.text;
        EXPECT_EQ(cli.error().kind, c.kind);
        EXPECT_EQ(cli.error().text, c.text);
    }
}
