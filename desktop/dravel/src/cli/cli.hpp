#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

namespace dravel {

inline constexpr const char* kVersion = "0.13.1";

namespace cli {

enum class ValueKind { Flag, Text, Int };

struct ArgSpec {
    std::string id;          // field identifier; the long name is it with '-' for '_'
    char short_name = 0;     // 0 when none
    std::string value_name;  // empty for flags
    ValueKind kind = ValueKind::Text;
    bool required = false;
    bool positional = false;
    std::string help;

    std::string long_name() const;
    // "--ui <UI>", "--recorder", "[TARGET]"
    std::string display() const;
};

struct CommandSpec {
    std::string name;
    std::string about;
    std::vector<ArgSpec> args;
    std::vector<CommandSpec> subcommands;
    std::string version;  // root only
};

enum class ErrorKind {
    DisplayHelp,
    DisplayVersion,
    DisplayHelpOnMissingArgumentOrSubcommand,
    UnknownArgument,
    InvalidSubcommand,
    MissingSubcommand,
    NoValue,
    InvalidValue,
    MissingRequiredArgument,
    ArgumentConflict,
    InvalidUtf8,
};

struct ParseError {
    ErrorKind kind;
    // The full text to print: the help or version page, or "error: ..." with
    // the usage line of the command the error belongs to.
    std::string text;
    // Help and version pages go to standard output with exit code 0.
    bool is_display() const
    {
        return kind == ErrorKind::DisplayHelp || kind == ErrorKind::DisplayVersion ||
               kind == ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand;
    }
};

using Value = std::variant<bool, std::string, std::int32_t>;

struct Matches {
    std::optional<std::string> subcommand;
    std::map<std::string, Value> values;  // given arguments only (flags always)
};

// Parses `args` (program path first) against `arg_def`.
tl::expected<Matches, ParseError> parse(const CommandSpec& arg_def, const std::vector<std::string>& args);

std::string help_text(const CommandSpec& root, const CommandSpec* sub);

} // namespace cli

struct MainCommand {
    std::optional<std::string> ui;
    std::optional<std::string> template_;
    std::optional<std::string> tool;
    bool recorder = false;
    bool preview_first_take = false;
    bool create_if_not_exist = false;
    std::optional<std::string> target;
    friend bool operator==(const MainCommand&, const MainCommand&) = default;
};

struct ServiceCommand {
    std::string service;
    std::string ipc;
    bool enable_gpu = false;
    friend bool operator==(const ServiceCommand&, const ServiceCommand&) = default;
};

struct LogCommand {
    std::optional<std::string> session;
    bool list = false;
    bool watch = false;
    std::optional<std::string> override_log_path;
    friend bool operator==(const LogCommand&, const LogCommand&) = default;
};

struct DumpBuildInfoCommand {
    friend bool operator==(const DumpBuildInfoCommand&, const DumpBuildInfoCommand&) = default;
};

struct ScreenOverlayCommand {
    std::string target;
    std::string target_id;
    std::optional<std::int32_t> region_x;
    std::optional<std::int32_t> region_y;
    std::optional<std::int32_t> region_width;
    std::optional<std::int32_t> region_height;
    friend bool operator==(const ScreenOverlayCommand&, const ScreenOverlayCommand&) = default;
};

struct ScreenPickerCommand {
    std::string mode;
    friend bool operator==(const ScreenPickerCommand&, const ScreenPickerCommand&) = default;
};

// One variant per sub-command, in the order of the help page.
using CliCommand = std::variant<MainCommand, ServiceCommand, LogCommand, DumpBuildInfoCommand,
                                ScreenOverlayCommand, ScreenPickerCommand>;

struct Cli {
    CliCommand command;

    // The grammar: the root command and its six sub-commands.
    static cli::CommandSpec command_spec();
    // Fills the records from a successful parse.
    static tl::expected<Cli, cli::ParseError> from_matches(cli::Matches matches);
    // parse + from_matches.
    static tl::expected<Cli, cli::ParseError> try_parse(const std::vector<std::string>& args);
};

} // namespace dravel
