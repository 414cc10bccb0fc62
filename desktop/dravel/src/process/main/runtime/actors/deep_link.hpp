#pragma once

// The deep link actor: the one place that knows the grammar of the
// application's links. Each text becomes a command in the command channel;
// a text that is no valid link is logged (its token hidden) and dropped.

#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <dravel_async/sync.hpp>
#include <dravel_error/error.hpp>
#include <dravel_store/commands.hpp>

#include "process/main/runtime/channels.hpp"

namespace dravel::process::main::runtime::actors::deep_link {

inline constexpr std::size_t kMailboxCapacity = 8;

class DeepLinkActorHandle {
public:
    explicit DeepLinkActorHandle(dravel_async::Sender<std::string> requests) : requests_(std::move(requests)) {}
    // Queues the text (waiting for room); "channel closed" once the actor has ended.
    boost::asio::awaitable<dravel_error::Result<void>> open(std::string url) const;

private:
    dravel_async::Sender<std::string> requests_;
};

// "dravel" or "dravel-dev" (any case), host exactly "account", path
// "/authorize/<token>/...": "request.account.authorize" with the token as it
// stands (still percent-encoded). Error texts show the link with its path,
// query and fragment hidden.
dravel_error::Result<dravel_store::GenericCommand> parse_deep_link(std::string_view text);

DeepLinkActorHandle spawn(boost::asio::any_io_executor executor, CommandSender commands);

} // namespace dravel::process::main::runtime::actors::deep_link
