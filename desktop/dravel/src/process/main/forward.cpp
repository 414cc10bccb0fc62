#include "process/main/forward.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <dravel_ipc/client.hpp>
#include <dravel_log/log.hpp>

#include "util/link_text.hpp"

namespace dravel::process::main {

using dravel::ipc::ClientFrame;
using dravel::ipc::IpcClient;
using dravel::ipc::IpcExternalMessage;
using dravel_error::Result;

namespace {
constexpr const char* kTarget = "dravel::process::main";
}

boost::asio::awaitable<Result<void>> forward_to_main_instance(dravel::ipc::IpcPort port,
                                                              std::optional<std::string> project_path,
                                                              std::optional<std::string> deep_link)
{
    DRAVEL_INFO(kTarget, "Connecting to main instance...");
    auto connected = co_await IpcClient::connect_sender(port, std::nullopt);
    if (!connected) co_return dravel_error::fail(connected.error());
    const IpcClient& client = *connected;

    DRAVEL_INFO(kTarget, "Registering secondary process...");
    auto registered = co_await client.send(ClientFrame::make_register(0));
    if (!registered) co_return registered;

    if (project_path) {
        DRAVEL_INFO(kTarget, "Requesting open project: {}", *project_path);
        auto message = IpcExternalMessage::open_project(*project_path);
        auto sent = co_await client.send(ClientFrame::make_payload(message.to_value()));
        if (!sent) co_return sent;
    }
    if (deep_link) {
        DRAVEL_INFO(kTarget, "Requesting open deep link: {}", dravel::util::redact_link(*deep_link));
        auto message = IpcExternalMessage::open_deep_link(*deep_link);
        auto sent = co_await client.send(ClientFrame::make_payload(message.to_value()));
        if (!sent) co_return sent;
    }

    DRAVEL_INFO(kTarget, "Waiting for messages to be processed...");
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer wait(ex, std::chrono::seconds(3));
    auto waited = co_await wait.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)waited;
    co_return Result<void>{};
}

} // namespace dravel::process::main
