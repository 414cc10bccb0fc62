#include "test_kinds.hpp"

#include <mutex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <dravel_error/fatal.hpp>
#include <dravel_task/runner.hpp>

namespace dravel_task_test {

using dravel_task::task::TaskError;

std::atomic<int>& echo_runs()
{
    static std::atomic<int> n{0};
    return n;
}
std::atomic<int>& color_runs()
{
    static std::atomic<int> n{0};
    return n;
}

namespace {
std::mutex g_started_mutex;
std::vector<std::string> g_started;
} // namespace

std::vector<std::string> echo_started()
{
    std::lock_guard lock(g_started_mutex);
    return g_started;
}

namespace {

dravel_task::task::Awaitable<tl::expected<EchoResult, TaskError>> run_echo(dravel_task::task::SharedContext cx,
                                                                           const EchoArgs& args)
{
    echo_runs().fetch_add(1);
    {
        std::lock_guard lock(g_started_mutex);
        g_started.push_back(args.text);
    }
    const auto token = cx->cancellation();
    for (std::uint32_t i = 0; i < args.updates; ++i) {
        EchoUpdate update{EchoUpdate::Progress{static_cast<double>(i + 1) / args.updates}};
        auto sent = co_await cx->send_update(dravel_task::task::Typed<EchoTask>::make_update(std::move(update)));
        if (!sent) co_return tl::unexpected(dravel_task::task::to_task_error(sent.error()));
    }
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(args.delay_ms);
    while (std::chrono::steady_clock::now() < until) {
        if (token.is_cancelled()) co_return tl::unexpected(dravel_task::task::cancelled_error());
        timer.expires_after(std::chrono::milliseconds(2));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
    if (token.is_cancelled()) co_return tl::unexpected(dravel_task::task::cancelled_error());
    if (args.crash) dravel_error::fatal("echo crashed on purpose");
    if (args.fail) co_return tl::unexpected(dravel_task::task::other_error("echo failed: " + args.text));
    co_return EchoResult{args.text};
}

tl::expected<ColorResult, TaskError> run_color(dravel_task::task::TaskContext&, const ColorArgs& args)
{
    color_runs().fetch_add(1);
    return ColorResult{args == ColorArgs::Red ? "red" : "green"};
}

const dravel_task::task::TaskRegistration<EchoTask> echo_registration{&run_echo};
const dravel_task::task::TaskRegistration<ColorTask> color_registration{&run_color};

} // namespace

} // namespace dravel_task_test
