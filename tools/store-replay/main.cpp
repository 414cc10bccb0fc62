// Replays GenericCommand JSON lines through the store engine.

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include <dravel_json/codec.hpp>
#include <dravel_json/json.hpp>
#include <dravel_project_reducer/reducer.hpp>
#include <dravel_store_core/sequence.hpp>
#include <dravel_store/commands.hpp>
#include <dravel_store/store.hpp>
#include <dravel_store_engine/manager.hpp>

#include "project_io.hpp"

namespace {

using dravel_store::manager::HistoryUpdate;
using dravel_store::manager::PatchUpdate;
using dravel_store::manager::StoreManager;
using dravel_store::manager::StoreUpdate;

struct Options {
    std::uint64_t seed = 0;
    double now = 0.0;
    bool history = false;
    bool snapshot = false;
    std::optional<std::string> open_project;
    std::optional<std::string> save_project;
};

int usage(const std::string& problem)
{
    std::cerr << "dravel-store-replay: " << problem << "\n"
              << "usage: dravel-store-replay [--seed N] [--now SECONDS] [--history] [--snapshot] [--open-project DIR] [--save-project DIR] < commands.jsonl\n";
    return 2;
}

void print_error(const std::string& message)
{
    dravel_json::TextWriter w;
    w.begin_object().key("error").string(message).end_object();
    std::cout << w.take() << '\n';
}

void print_update(const StoreUpdate& update, const Options& options)
{
    if (const auto* history = std::get_if<HistoryUpdate>(&update)) {
        if (!options.history) return;
        auto object = dravel_json::Value::empty_object();
        object.set("project_id", dravel_json::Value::string(history->project_id));
        object.set("redo", dravel_json::Value::u64(history->redo));
        object.set("undo", dravel_json::Value::u64(history->undo));
        std::cout << dravel_json::write(object) << '\n';
        return;
    }
    for (const auto& record : *std::get<PatchUpdate>(update).records)
        std::cout << dravel_json::to_tree_text(record) << '\n';
}

dravel_error::Result<void> run_line(const StoreManager& manager, std::string_view line)
{
    auto command = dravel_json::from_text<dravel_store::GenericCommand>(line, dravel_json::Road::Tree);
    if (!command) return dravel_error::fail(std::move(command.error()));
    const bool undo = command->kind.holds<dravel_store::CommandKind::RequestUndo>();
    const bool redo = command->kind.holds<dravel_store::CommandKind::RequestRedo>();
    if (undo || redo) {
        const std::string* project_id =
            command->scope ? dravel_store::scope_project_id(*command->scope) : nullptr;
        if (!project_id)
            return dravel_error::fail(undo ? "No project scope in undo command" : "No project scope in redo command");
        return undo ? manager.undo(*project_id) : manager.redo(*project_id);
    }
    auto applied = manager.apply_command(*command);
    if (!applied) return dravel_error::fail(std::move(applied.error()));
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--history") {
            options.history = true;
        } else if (arg == "--snapshot") {
            options.snapshot = true;
        } else if (arg == "--open-project" || arg == "--save-project") {
            if (i + 1 >= argc) return usage(std::string(arg) + " needs a folder");
            (arg == "--open-project" ? options.open_project : options.save_project) = argv[++i];
        } else if (arg == "--seed" || arg == "--now") {
            if (i + 1 >= argc) return usage(std::string(arg) + " needs a value");
            const std::string_view value = argv[++i];
            if (arg == "--seed") {
                auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.seed);
                if (ec != std::errc{} || end != value.data() + value.size())
                    return usage("--seed takes a whole number");
            } else {
                char* end = nullptr;
                const std::string text(value);
                options.now = std::strtod(text.c_str(), &end);
                if (text.empty() || *end != '\0') return usage("--now takes a number of seconds");
            }
        } else {
            return usage("unknown argument " + std::string(arg));
        }
    }

    dravel_store::engine::Reducers reducers;
    reducers.env = dravel_store::engine::Env::seeded(options.seed, options.now);
    // A new scene's ordering key ends in random characters: they come from the
    // same seeded source, so a seed fixes every random number of a run.
    dravel_store_core::sequence::LSeq::set_suffix_source_for_thread([random = reducers.env.random] {
        return static_cast<char>('!' + random() % ('}' - '!' + 1));
    });
    dravel_project_reducer::install(reducers);
    StoreManager manager(std::move(reducers));
    // Opened before anyone listens: the loaded project is the starting state, not output.
    std::optional<std::string> opened_project;
    if (options.open_project) {
        auto opened = dravel_store_replay::open_project(manager, *options.open_project);
        if (!opened) {
            std::cerr << "dravel-store-replay: " << opened.error().detailed() << "\n";
            return 1;
        }
        opened_project = *opened;
    }
    auto updates = manager.subscribe();

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        if (auto done = run_line(manager, line); !done) print_error(done.error().display());
        // Everything a command sends is in the channel by the time it returns.
        while (true) {
            auto update = updates.try_recv();
            if (!update) break;
            print_update(*update, options);
        }
    }
    if (options.snapshot) std::cout << dravel_json::to_tree_text(manager.view().snapshot()) << '\n';
    if (options.save_project) {
        if (auto saved = dravel_store_replay::save_project(manager, *options.save_project, opened_project); !saved) {
            std::cerr << "dravel-store-replay: " << saved.error().detailed() << "\n";
            return 1;
        }
    }
    return 0;
}
