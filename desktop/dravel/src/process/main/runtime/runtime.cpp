#include "process/main/runtime/runtime.hpp"

#include <chrono>
#include <future>
#include <mutex>

#include <dravel_async/asio.hpp>
#include <dravel_async/runtime.hpp>
#include <dravel_error/fatal.hpp>
#include <dravel_ipc/manager.hpp>
#include <dravel_log/log.hpp>

#include "process/main/runtime/actors/command.hpp"
#include "process/main/runtime/actors/deep_link.hpp"
#include "process/main/runtime/actors/external_command.hpp"
#include "process/main/runtime/actors/window.hpp"
#include "process/main/runtime/framebuffer.hpp"
#include "process/main/runtime/handles.hpp"
#include "process/main/runtime/resource_handlers.hpp"
#include "process/main/runtime/startup.hpp"
#include "tasks/actors/cache.hpp"
#include "tasks/actors/task.hpp"
#include "util/paths.hpp"

namespace dravel::process::main::runtime {

namespace asio = boost::asio;
using dravel_error::Result;
using K = dravel_store::CommandKind;

namespace detail {

struct Shared {
    dravel_async::CancellationToken token;
    std::atomic<bool> finished{false};
};

} // namespace detail

namespace {

constexpr const char* kTarget = "dravel::process::main::runtime";

template <class T>
using Awaitable = asio::awaitable<T>;

Awaitable<Result<void>> send(CommandSender& commands, dravel_store::CommandKind kind, const char* failure)
{
    auto command = bare_command(std::move(kind));
    auto sent = co_await dravel_async::send(commands, std::move(command));
    if (!sent) co_return dravel_error::fail(dravel_error::Error("channel closed").context(failure));
    co_return Result<void>{};
}

// The start-up actions: main window, then the commands of the command line,
// then the two background preparations.
Awaitable<Result<void>> start_up(const RuntimeInputs& inputs, const actors::window::WindowActorHandle& window,
                                 CommandSender& commands, asio::any_io_executor executor)
{
    auto main_window = co_await window.create_main_window();
    if (!main_window) co_return dravel_error::fail(std::move(main_window.error()).context("unable to create main window"));

    const auto& options = inputs.options;
    if (options.project_path) {
        dravel_store::CommandKind kind = K::RequestProjectOpen{*options.project_path, options.template_,
                                                               options.create_if_not_exist};
        auto r = co_await send(commands, std::move(kind), "unable to open project with specified path and template");
        if (!r) co_return r;
    }
    if (options.deep_link) {
        dravel_store::CommandKind kind = K::RequestDeepLinkOpen{*options.deep_link};
        auto r = co_await send(commands, std::move(kind), "unable to open deep link");
        if (!r) co_return r;
    }
    if (options.tool) {
        DRAVEL_DEBUG(kTarget, "Selecting active tool: {}", *options.tool);
        if (auto tool = tool_from_text(*options.tool)) {
            dravel_store::CommandKind kind = K::RequestProjectActiveToolUpdate{*tool};
            auto r = co_await send(commands, std::move(kind), "unable to select active tool with specified tool");
            if (!r) co_return r;
        } else {
            DRAVEL_ERROR(kTarget, "Unknown tool: {}", *options.tool);
        }
    }
    // --recorder: the window system decides later what opening the recorder
    // at start means; it has the command sender and the store to do it with.
    if (options.preview_first_take) {
        dravel_async::spawn_detached(executor, open_first_take_preview(inputs.store.view(), commands));
    }
    dravel_async::spawn_detached(executor, preload_whisper_model());

    co_return Result<void>{};
}

// The runtime main: builds the IPC manager and the actors in their order, runs
// the start-up actions, waits for cancellation and shuts the four stoppable
// actors down. Actors of this table that later work adds go in at their place:
//   project, sound effect, shared pool, window*, cache*, source detect, local
//   capture, source preview, task*, dialog, recovery, recording, settings,
//   playback, player, permission, disk stats, activity, wizard, export, media,
//   source thumbnail, menu, tour, module, transcription, deep link*, external
//   command*, account, audio output detect, update, command*
// (* built here).
Awaitable<Result<void>> run(RuntimeInputs inputs, CommandSender commands, CommandReceiver receiver,
                            dravel_async::CancellationToken token, asio::any_io_executor executor,
                            dravel_async::BlockingPool& blocking_pool)
{
    // A second handle on the same store, for the actors that the command
    // actor's effects reach.
    auto store = inputs.store.clone();

    FramebufferTable framebuffers(inputs.store.clone(), inputs.window, commands);

    auto ipc_dir = dravel::util::paths::ipc_dir();
    if (!ipc_dir) co_return dravel_error::fail(std::move(ipc_dir.error()));
    auto address = dravel::ipc::main_socket_name(*ipc_dir);
    if (!address) co_return dravel_error::fail(std::move(address.error()).context("unable to create IPC manager"));
    auto ipc = dravel::ipc::IpcManager::start(executor, *address);
    if (!ipc) co_return dravel_error::fail(std::move(ipc.error()).context("unable to create IPC manager"));

    auto window = actors::window::spawn(executor, inputs.window, commands, inputs.store.clone(), inputs.ui);
    // The result cache, then the task actor that runs requests through it in
    // worker processes. No actor of this build starts tasks yet; the handle
    // is kept here for those that will, and goes last but the cache.
    auto cache = dravel::tasks::actors::cache::spawn(executor, blocking_pool);
    auto tasks = dravel::tasks::actors::task::spawn(executor, *ipc, cache, commands);
    auto deep_link = actors::deep_link::spawn(executor, commands);
    actors::external_command::spawn(executor, *ipc, commands, window);
    // The pages' resource services: the media and source-thumbnail handlers
    // come first once those actors exist, the log actor's third.
    if (inputs.resources) {
        if (auto r = inputs.resources->register_handler(log_resource_handler(actors::log::LogActor())); !r)
            co_return dravel_error::fail(std::move(r.error()).context("unable to register log resource handler"));
    }

    RuntimeHandles handles{executor, store, commands, window, deep_link};
    auto command = actors::command::spawn(std::move(handles), std::move(receiver));

    auto started = co_await start_up(inputs, window, commands, executor);
    // A failed start-up still stops the actors in order before it is reported.
    if (started) co_await dravel_async::wait(token);

    auto window_done = dravel_async::spawn(executor, actors::window::WindowActorHandle::shutdown(std::move(window)));
    auto command_done = dravel_async::spawn(executor, actors::command::CommandActorHandle::shutdown(std::move(command)));
    if (auto r = co_await dravel_async::join(std::move(window_done)); !r)
        co_return dravel_error::fail(std::move(r.error()).context("unable to wait for window actor to shutdown after runtime termination"));
    if (auto r = co_await dravel_async::join(std::move(command_done)); !r)
        co_return dravel_error::fail(std::move(r.error()).context("unable to wait for command actor to shutdown after runtime termination"));
    co_return started;
}

void run_thread(std::shared_ptr<detail::Shared> shared, RuntimeInputs inputs, CommandSender commands,
                CommandReceiver receiver, std::promise<Result<void>> init)
{
    auto rt = dravel_async::Runtime::start({.thread_name = "main-runtime-worker"});
    if (!rt) {
        init.set_value(dravel_error::fail(std::move(rt.error())));
        shared->finished = true;
        return;
    }
    init.set_value(Result<void>{});

    auto window = inputs.window;
    auto executor = (*rt)->executor();
    auto result = (*rt)->block_on(
        run(std::move(inputs), std::move(commands), std::move(receiver), shared->token, executor, (*rt)->blocking_pool()));
    rt->reset();
    shared->finished = true;
    if (result && *result) return;
    const auto& error = result ? result->error() : result.error();
    // The main thread learns of it through its event loop ending.
    window.exit();
    dravel_error::fatal("unable to initialize runtime: " + error.chain_text());
}

} // namespace

StartupOptions StartupOptions::from(const MainRoleArgs& args)
{
    StartupOptions o;
    o.template_ = args.template_;
    o.project_path = args.project_path;
    o.deep_link = args.deep_link;
    o.tool = args.tool;
    o.create_if_not_exist = args.create_if_not_exist;
    o.recorder = args.recorder;
    o.preview_first_take = args.preview_first_take;
    return o;
}

std::optional<dravel_store::ActiveProjectTool> tool_from_text(std::string_view text)
{
    if (text == "script") return dravel_store::ActiveProjectTool::Script;
    if (text == "record") return dravel_store::ActiveProjectTool::Record;
    if (text == "edit") return dravel_store::ActiveProjectTool::Edit;
    return std::nullopt;
}

Runtime::Runtime(std::shared_ptr<detail::Shared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread))
{
}

Runtime::Runtime(Runtime&&) noexcept = default;
Runtime& Runtime::operator=(Runtime&&) noexcept = default;

Runtime::~Runtime()
{
    if (shared_) shared_->token.cancel();
    if (thread_.joinable()) thread_.detach();
}

Result<Runtime> Runtime::start(RuntimeInputs inputs)
{
    auto shared = std::make_shared<detail::Shared>();
    auto channel = dravel_async::mailbox<dravel_store::GenericCommand>(kCommandChannelCapacity);
    std::promise<Result<void>> init;
    auto ready = init.get_future();
    std::thread thread;
    try {
        struct Box {
            RuntimeInputs inputs;
            CommandSender commands;
            CommandReceiver receiver;
            std::promise<Result<void>> init;
        };
        auto box = std::make_shared<Box>(Box{std::move(inputs), std::move(channel.first), std::move(channel.second),
                                             std::move(init)});
        thread = dravel_error::spawn_thread("main-runtime", [shared, box] {
            run_thread(shared, std::move(box->inputs), std::move(box->commands), std::move(box->receiver),
                       std::move(box->init));
        });
    } catch (const std::system_error& e) {
        return dravel_error::fail(e.what());
    }
    Result<void> result = dravel_error::fail("unable to receive initialization signal");
    try {
        result = ready.get();
    } catch (const std::future_error&) {
    }
    if (!result) {
        shared->token.cancel();
        thread.detach();
        return dravel_error::fail(result.error());
    }
    return Runtime(std::move(shared), std::move(thread));
}

void Runtime::shutdown(Runtime runtime)
{
    runtime.shared_->token.cancel();
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(5000) &&
           !runtime.shared_->finished.load()) {
        DRAVEL_INFO(kTarget, "Waiting for runtime to shutdown...");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (runtime.shared_->finished.load() && runtime.thread_.joinable()) runtime.thread_.join();
}

} // namespace dravel::process::main::runtime
