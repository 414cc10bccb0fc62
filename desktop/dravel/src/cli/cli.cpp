#include "cli/cli.hpp"

#include <algorithm>
#include <cstdint>
#include <set>

#include <fmt/format.h>

#include <dravel_error/utf8.hpp>

namespace dravel {
namespace cli {

namespace {

std::optional<std::int32_t> parse_i32(const std::string& text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::string usage_line(const CommandSpec& root, const CommandSpec* sub)
{
    if (!sub) return fmt::format("{} <COMMAND>", root.name);
    std::string out = root.name + " " + sub->name;
    const bool has_optional_options = std::any_of(sub->args.begin(), sub->args.end(), [](const ArgSpec& a) {
        return !a.positional && !a.required;
    });
    if (has_optional_options) out += " [OPTIONS]";
    for (const auto& a : sub->args) {
        if (!a.positional && a.required) out += " " + a.display();
    }
    for (const auto& a : sub->args) {
        if (a.positional) out += " " + a.display();
    }
    return out;
}

ParseError error(ErrorKind kind, const CommandSpec& root, const CommandSpec* sub, const std::string& message)
{
    return {kind, fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message,
                              usage_line(root, sub))};
}

std::string option_label(const ArgSpec& a)
{
    std::string left = a.short_name ? fmt::format("-{}, ", a.short_name) : std::string("    ");
    left += "--" + a.long_name();
    if (a.kind != ValueKind::Flag) left += " <" + a.value_name + ">";
    return left;
}

void append_rows(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows)
{
    std::size_t width = 0;
    for (const auto& [left, right] : rows) width = std::max(width, left.size());
    for (const auto& [left, right] : rows) {
        if (right.empty()) out += fmt::format("  {}\n", left);
        else out += fmt::format("  {:<{}}  {}\n", left, width, right);
    }
}

} // namespace

std::string ArgSpec::long_name() const
{
    std::string out = id;
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

std::string ArgSpec::display() const
{
    if (positional) return required ? "<" + value_name + ">" : "[" + value_name + "]";
    if (kind == ValueKind::Flag) return "--" + long_name();
    return "--" + long_name() + " <" + value_name + ">";
}

std::string help_text(const CommandSpec& root, const CommandSpec* sub)
{
    std::string out;
    const CommandSpec& cmd = sub ? *sub : root;
    if (!cmd.about.empty()) out += cmd.about + "\n\n";
    out += "Usage: " + usage_line(root, sub) + "\n";

    if (!sub) {
        out += "\nCommands:\n";
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& s : root.subcommands) rows.emplace_back(s.name, s.about);
        append_rows(out, rows);
    }

    std::vector<std::pair<std::string, std::string>> positionals, options;
    for (const auto& a : cmd.args) {
        if (a.positional) positionals.emplace_back(a.display(), a.help);
        else options.emplace_back(option_label(a), a.help);
    }
    options.emplace_back("-h, --help", "Print help");
    if (!sub) options.emplace_back("-V, --version", "Print version");

    if (!positionals.empty()) {
        out += "\nArguments:\n";
        append_rows(out, positionals);
    }
    out += "\nOptions:\n";
    append_rows(out, options);
    return out;
}

tl::expected<Matches, ParseError> parse(const CommandSpec& root, const std::vector<std::string>& args)
{
    using tl::unexpected;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (!dravel_error::valid_utf8(args[i]))
            return unexpected(error(ErrorKind::InvalidUtf8, root, nullptr,
                                    "invalid UTF-8 was detected in one or more arguments"));
    }
    if (args.size() <= 1)
        return unexpected(ParseError{ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand, help_text(root, nullptr)});

    const std::string& first = args[1];
    if (first == "-h" || first == "--help") return unexpected(ParseError{ErrorKind::DisplayHelp, help_text(root, nullptr)});
    if (first == "-V" || first == "--version")
        return unexpected(ParseError{ErrorKind::DisplayVersion, root.name + " " + root.version + "\n"});
    if (first.size() > 1 && first[0] == '-')
        return unexpected(error(ErrorKind::UnknownArgument, root, nullptr, fmt::format("unexpected argument '{}' found", first)));

    const auto sub_it = std::find_if(root.subcommands.begin(), root.subcommands.end(),
                                     [&](const CommandSpec& s) { return s.name == first; });
    if (sub_it == root.subcommands.end())
        return unexpected(error(ErrorKind::InvalidSubcommand, root, nullptr, fmt::format("unrecognized subcommand '{}'", first)));
    const CommandSpec& sub = *sub_it;

    Matches m;
    m.subcommand = sub.name;
    std::set<std::string> seen;

    auto store = [&](const ArgSpec& a, const std::string& raw) -> tl::expected<void, ParseError> {
        if (!seen.insert(a.id).second)
            return unexpected(error(ErrorKind::ArgumentConflict, root, &sub,
                                    fmt::format("the argument '{}' cannot be used multiple times", a.display())));
        switch (a.kind) {
        case ValueKind::Flag: m.values[a.id] = true; break;
        case ValueKind::Text: m.values[a.id] = raw; break;
        case ValueKind::Int: {
            auto v = parse_i32(raw);
            if (!v)
                return unexpected(error(ErrorKind::InvalidValue, root, &sub,
                                        fmt::format("invalid value '{}' for '{}': expected a whole number from "
                                                    "-2147483648 to 2147483647",
                                                    raw, a.display())));
            m.values[a.id] = *v;
            break;
        }
        }
        return {};
    };
    auto looks_like_option = [](const std::string& s) { return s.size() > 1 && s[0] == '-'; };

    bool only_positionals = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const ArgSpec* arg_def = nullptr;
        std::optional<std::string> attached;

        if (!only_positionals && arg == "--") {
            only_positionals = true;
            continue;
        }
        if (!only_positionals && arg.rfind("--", 0) == 0) {
            const auto eq = arg.find('=');
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            if (eq != std::string::npos) attached = arg.substr(eq + 1);
            if (name == "help" && !attached) return unexpected(ParseError{ErrorKind::DisplayHelp, help_text(root, &sub)});
            for (const auto& a : sub.args) {
                if (!a.positional && a.long_name() == name) arg_def = &a;
            }
        } else if (!only_positionals && looks_like_option(arg)) {
            const char c = arg[1];
            if (c == 'h' && arg.size() == 2) return unexpected(ParseError{ErrorKind::DisplayHelp, help_text(root, &sub)});
            for (const auto& a : sub.args) {
                if (!a.positional && a.short_name == c) arg_def = &a;
            }
            if (arg_def && arg.size() > 2) {
                if (arg_def->kind == ValueKind::Flag) arg_def = nullptr; // no clustered flags
                else attached = arg.substr(arg[2] == '=' ? 3 : 2);
            }
        } else {
            const ArgSpec* positional = nullptr;
            for (const auto& a : sub.args) {
                if (a.positional && !seen.count(a.id)) {
                    positional = &a;
                    break;
                }
            }
            if (!positional)
                return unexpected(error(ErrorKind::UnknownArgument, root, &sub, fmt::format("unexpected argument '{}' found", arg)));
            if (auto r = store(*positional, arg); !r) return unexpected(r.error());
            continue;
        }

        if (!arg_def)
            return unexpected(error(ErrorKind::UnknownArgument, root, &sub, fmt::format("unexpected argument '{}' found", arg)));
        if (arg_def->kind == ValueKind::Flag) {
            if (attached)
                return unexpected(error(ErrorKind::UnknownArgument, root, &sub,
                                        fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                                    *attached, arg_def->display())));
            if (auto r = store(*arg_def, {}); !r) return unexpected(r.error());
            continue;
        }
        std::string value;
        if (attached) {
            value = *attached;
        } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
            value = args[++i];
        } else {
            return unexpected(error(ErrorKind::NoValue, root, &sub,
                                    fmt::format("a value is required for '{}' but none was supplied", arg_def->display())));
        }
        if (auto r = store(*arg_def, value); !r) return unexpected(r.error());
    }

    std::vector<std::string> missing;
    for (const auto& a : sub.args) {
        if (a.required && !seen.count(a.id)) missing.push_back("  " + a.display());
        if (a.kind == ValueKind::Flag && !seen.count(a.id)) m.values[a.id] = false;
    }
    if (!missing.empty()) {
        std::string list;
        for (const auto& line : missing) list += "\n" + line;
        return unexpected(error(ErrorKind::MissingRequiredArgument, root, &sub,
                                "the following required arguments were not provided:" + list));
    }
    return m;
}

} // namespace cli

using cli::ArgSpec;
using cli::CommandSpec;
using cli::ValueKind;

cli::CommandSpec Cli::command_spec()
{
    auto opt = [](std::string id, char s, std::string value_name, std::string help) {
        return ArgSpec{std::move(id), s, std::move(value_name), ValueKind::Text, false, false, std::move(help)};
    };
    auto req = [](std::string id, std::string value_name, std::string help) {
        return ArgSpec{std::move(id), 0, std::move(value_name), ValueKind::Text, true, false, std::move(help)};
    };
    auto flag = [](std::string id, char s, std::string help) {
        return ArgSpec{std::move(id), s, "", ValueKind::Flag, false, false, std::move(help)};
    };
    auto integer = [](std::string id, std::string value_name, std::string help) {
        return ArgSpec{std::move(id), 0, std::move(value_name), ValueKind::Int, false, false, std::move(help)};
    };

    CommandSpec main_cmd{"main", "", {
        opt("ui", 'u', "UI", "Target ui to run, could be 'bundled' or 'dev'"),
        opt("template", 0, "TEMPLATE",
            "If `project_path` is provided but it doesn't point to an existing project, create a new project "
            "starting from the given template"),
        opt("tool", 0, "TOOL", "Which tool to focus on when starting Dravel on a new project page"),
        flag("recorder", 0, "Open the recorder when starting Dravel"),
        flag("preview_first_take", 0,
             "When specified, Dravel will try to open the preview dialog for the first available take"),
        flag("create_if_not_exist", 0, "When specified, Dravel will try to create the project if it doesn't exist"),
        ArgSpec{"target", 0, "TARGET", ValueKind::Text, false, true,
                "If provided, the path to the project (directory) to open (or to save to) or a deep link to open"},
    }, {}, ""};

    CommandSpec service_cmd{"service", "", {
        req("service", "SERVICE", "Service to run"),
        req("ipc", "IPC", "IPC address to connect to"),
        flag("enable_gpu", 0, "Enable GPU-based acceleration"),
    }, {}, ""};

    CommandSpec log_cmd{"log", "", {
        opt("session", 's', "SESSION", "If provided, open the log for the given session (eg. 123456789)"),
        flag("list", 'l', "List all available sessions"),
        flag("watch", 'w', "Watch for new sessions, switching to the new one when available"),
        opt("override_log_path", 0, "OVERRIDE_LOG_PATH", "If provided, the path to the log directory to open"),
    }, {}, ""};

    CommandSpec dump_cmd{"dump-build-info", "", {}, {}, ""};

    CommandSpec overlay_cmd{"screen-overlay", "Launches the screen overlay for the given target", {
        req("target", "TARGET", "Target to overlay: 'screen' or 'window'"),
        req("target_id", "TARGET_ID",
            "ID of the target to overlay: - 'screen': the UUID of the display - 'window': the window ID (eg. 158010)"),
        integer("region_x", "REGION_X", "Region to overlay: x, y, width, height"),
        integer("region_y", "REGION_Y", ""),
        integer("region_width", "REGION_WIDTH", ""),
        integer("region_height", "REGION_HEIGHT", ""),
    }, {}, ""};

    CommandSpec picker_cmd{"screen-picker", "", {
        req("mode", "MODE", "Mode for the picker to use: 'region', 'window', 'screen'"),
    }, {}, ""};

    return CommandSpec{"dravel", "", {},
                       {main_cmd, service_cmd, log_cmd, dump_cmd, overlay_cmd, picker_cmd}, kVersion};
}

namespace {

struct Filler {
    cli::Matches& m;
    std::optional<cli::ParseError> failure;

    template <class T>
    std::optional<T> take_optional(const std::string& id)
    {
        auto it = m.values.find(id);
        if (it == m.values.end()) return std::nullopt;
        auto v = std::get<T>(std::move(it->second));
        m.values.erase(it);
        return v;
    }
    template <class T>
    T take_required(const std::string& id)
    {
        auto v = take_optional<T>(id);
        if (!v) {
            if (!failure)
                failure = cli::ParseError{cli::ErrorKind::MissingRequiredArgument,
                                          "The following required argument was not provided: " + id};
            return T{};
        }
        return std::move(*v);
    }
};

} // namespace

tl::expected<Cli, cli::ParseError> Cli::from_matches(cli::Matches matches)
{
    if (!matches.subcommand)
        return tl::unexpected(cli::ParseError{cli::ErrorKind::MissingSubcommand,
                                              "A subcommand is required but one was not provided."});
    const std::string name = *matches.subcommand;
    Filler f{matches, std::nullopt};
    CliCommand command;
    if (name == "main") {
        MainCommand c;
        c.ui = f.take_optional<std::string>("ui");
        c.template_ = f.take_optional<std::string>("template");
        c.tool = f.take_optional<std::string>("tool");
        c.recorder = f.take_required<bool>("recorder");
        c.preview_first_take = f.take_required<bool>("preview_first_take");
        c.create_if_not_exist = f.take_required<bool>("create_if_not_exist");
        c.target = f.take_optional<std::string>("target");
        command = std::move(c);
    } else if (name == "service") {
        ServiceCommand c;
        c.service = f.take_required<std::string>("service");
        c.ipc = f.take_required<std::string>("ipc");
        c.enable_gpu = f.take_required<bool>("enable_gpu");
        command = std::move(c);
    } else if (name == "log") {
        LogCommand c;
        c.session = f.take_optional<std::string>("session");
        c.list = f.take_required<bool>("list");
        c.watch = f.take_required<bool>("watch");
        c.override_log_path = f.take_optional<std::string>("override_log_path");
        command = std::move(c);
    } else if (name == "dump-build-info") {
        command = DumpBuildInfoCommand{};
    } else if (name == "screen-overlay") {
        ScreenOverlayCommand c;
        c.target = f.take_required<std::string>("target");
        c.target_id = f.take_required<std::string>("target_id");
        c.region_x = f.take_optional<std::int32_t>("region_x");
        c.region_y = f.take_optional<std::int32_t>("region_y");
        c.region_width = f.take_optional<std::int32_t>("region_width");
        c.region_height = f.take_optional<std::int32_t>("region_height");
        command = std::move(c);
    } else if (name == "screen-picker") {
        ScreenPickerCommand c;
        c.mode = f.take_required<std::string>("mode");
        command = std::move(c);
    } else {
        return tl::unexpected(cli::ParseError{cli::ErrorKind::InvalidSubcommand,
                                              "The subcommand '" + name + "' wasn't recognized"});
    }
    if (f.failure) return tl::unexpected(*f.failure);
    return Cli{std::move(command)};
}

tl::expected<Cli, cli::ParseError> Cli::try_parse(const std::vector<std::string>& args)
{
    auto matches = cli::parse(command_spec(), args);
    if (!matches) return tl::unexpected(matches.error());
    return from_matches(std::move(*matches));
}

} // namespace dravel
