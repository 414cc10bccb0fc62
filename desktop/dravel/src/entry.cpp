#include "entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <dravel_error/fatal.hpp>
#include <dravel_error_reporting/error_reporting.hpp>
#include <dravel_execution_scope/execution_scope.hpp>
#include <dravel_log/log.hpp>

#include "logging.hpp"
#include "process/dump_build_info.hpp"
#include "process/log.hpp"
#include "process/main/main_role.hpp"
#include "process/main/stop_signals.hpp"
#include "process/screen_overlay.hpp"
#include "process/screen_picker.hpp"
#include "process/service.hpp"
#include "util/paths.hpp"

namespace dravel {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

Cli parse_command_line(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    if (args.empty()) args.emplace_back("dravel");
    if (auto cli = Cli::try_parse(args)) return std::move(*cli);

    // Whatever went wrong, a command line without a sub-command is the main
    // role's: a bare project path, a deep link, or main's own options.
    std::fputs("Injecting 'main' subcommand\n", stdout);
    std::fflush(stdout);
    args.insert(args.begin() + 1, "main");
    auto cli = Cli::try_parse(args);
    if (cli) return std::move(*cli);

    const auto& err = cli.error();
    std::FILE* stream = err.is_display() ? stdout : stderr;
    std::fputs(err.text.c_str(), stream);
    std::fflush(stream);
    std::exit(err.is_display() ? 0 : 2);
}

} // namespace

std::string log_name(const CliCommand& command)
{
    return std::visit(Overloaded{
                          [](const MainCommand&) -> std::string { return "main"; },
                          [](const ServiceCommand& c) -> std::string { return c.service; },
                          [](const LogCommand&) -> std::string { return "log"; },
                          [](const DumpBuildInfoCommand&) -> std::string { return "dump-build-info"; },
                          [](const ScreenOverlayCommand&) -> std::string { return "screen-overlay"; },
                          [](const ScreenPickerCommand&) -> std::string { return "screen-picker"; },
                      },
                      command);
}

bool is_deep_link(std::string_view target)
{
    return target.starts_with("dravel://") || target.starts_with("dravel-dev://");
}

std::optional<process::main::MainRoleArgs> main_role_args(const MainCommand& c)
{
    auto ui = process::main::ui_target::from_option(c.ui);
    if (!ui) return std::nullopt;
    process::main::MainRoleArgs args;
    args.template_ = c.template_;
    if (c.target) {
        if (is_deep_link(*c.target)) args.deep_link = c.target;
        else args.project_path = c.target;
    }
    args.tool = c.tool;
    args.ui = *ui;
    args.create_if_not_exist = c.create_if_not_exist;
    args.recorder = c.recorder;
    args.preview_first_take = c.preview_first_take;
    return args;
}

int main(int argc, char** argv)
{
    // Linux processes share their parent's terminal already: there is no
    // console to attach to.
    Cli cli = parse_command_line(argc, argv);
    // The main role ends cleanly on SIGINT and SIGTERM from here on: one that
    // comes while logging starts waits in the handler's pipe for the watcher.
    if (std::holds_alternative<MainCommand>(cli.command)) process::main::install_stop_signal_handlers();

    const std::string name = log_name(cli.command);
    auto log_dir = util::paths::log_dir();
    if (!log_dir) dravel_error::fatal("Failed to obtain log directory");
    const bool master = std::holds_alternative<MainCommand>(cli.command);
    logging::init(*log_dir, name, master, true);

    const bool dev = dravel_execution_scope::current() == dravel_execution_scope::ExecutionScope::Dev;
    auto crash_reporting = dravel_error_reporting::init({kVersion, name, !dev, dev});

    std::visit(Overloaded{
                   [](const MainCommand& c) {
                       DRAVEL_INFO("dravel", "Using execution scope: {}",
                                   dravel_execution_scope::name(dravel_execution_scope::current()));
                       auto args = main_role_args(c);
                       if (!args) dravel_error::fatal("Invalid ui target");
                       process::main::run(*args);
                   },
                   [](const ServiceCommand& c) {
                       if (!process::service::run(c.service, c.ipc, c.enable_gpu)) {
                           std::fflush(stdout);
                           std::_Exit(1);
                       }
                   },
                   [](const LogCommand& c) {
                       process::log::run({c.session, c.list, c.watch, c.override_log_path});
                   },
                   [](const DumpBuildInfoCommand&) { process::dump_build_info::run(); },
                   [](const ScreenOverlayCommand& c) {
                       process::screen_overlay::run({c.target, c.target_id, c.region_x, c.region_y, c.region_width,
                                                     c.region_height});
                   },
                   [](const ScreenPickerCommand& c) { process::screen_picker::run(c.mode); },
               },
               cli.command);

    // Sends what the crash-report client still holds.
    crash_reporting.reset();
    return 0;
}

} // namespace dravel
