#include "process/main/runtime/actors/deep_link.hpp"

#include <algorithm>
#include <cctype>

#include <dravel_async/asio.hpp>
#include <dravel_log/log.hpp>

#include "util/link_text.hpp"

namespace dravel::process::main::runtime::actors::deep_link {

namespace {

constexpr const char* kTarget = "dravel::process::main::runtime::actors::deep_link";

using dravel_error::Result;
template <class T>
using Awaitable = boost::asio::awaitable<T>;

// The parts of an absolute URL that the grammar looks at, as a URL parser
// gives them: the scheme lowercased, the authority split off, the path up to
// the query.
struct Url {
    std::string scheme;
    bool has_authority = false;
    std::string host;
    std::string path;
    std::string rest;  // query and fragment, with their marks
    std::string authority_rest;  // user information and port, as written

    std::string serialize() const
    {
        std::string out = scheme + ":";
        if (has_authority) out += "//" + authority_rest + host;
        return out + path + rest;
    }
};

Result<Url> parse_url(std::string_view input)
{
    // Leading and trailing blanks and control characters are no part of a URL;
    // tabs and line breaks inside it are dropped.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string text;
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
    }

    std::size_t i = 0;
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])))
        return dravel_error::fail("relative URL without a base");
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' ||
                               text[i] == '-' || text[i] == '.'))
        ++i;
    if (i >= text.size() || text[i] != ':') return dravel_error::fail("relative URL without a base");

    Url url;
    url.scheme = text.substr(0, i);
    std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view rest(text);
    rest.remove_prefix(i + 1);

    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        url.has_authority = true;
        const auto end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            url.authority_rest = std::string(authority.substr(0, at + 1));
            authority.remove_prefix(at + 1);
        }
        if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
            const auto port = authority.substr(colon + 1);
            if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return dravel_error::fail("invalid port number");
            authority.remove_suffix(authority.size() - colon);
        }
        url.host = std::string(authority);
    }
    const auto query = rest.find_first_of("?#");
    url.path = std::string(rest.substr(0, query));
    if (query != std::string_view::npos) url.rest = std::string(rest.substr(query));
    return url;
}

dravel_error::Error invalid(const char* prefix, const Url& url)
{
    // The path carries the sign-in token: the link is shown without it.
    return dravel_error::Error(prefix + dravel::util::redact_link(url.serialize()));
}

Awaitable<void> run_deep_link_actor(dravel_async::Receiver<std::string> requests, CommandSender commands)
{
    for (;;) {
        auto text = co_await dravel_async::recv(requests);
        if (!text) co_return;
        auto command = parse_deep_link(*text);
        if (!command) {
            DRAVEL_ERROR(kTarget, "Failed to handle deep link request: {}", command.error().chain_text());
            continue;
        }
        auto sent = co_await dravel_async::send(commands, std::move(*command));
        if (!sent) DRAVEL_ERROR(kTarget, "Failed to handle deep link request: {}", "channel closed");
    }
}

} // namespace

boost::asio::awaitable<Result<void>> DeepLinkActorHandle::open(std::string url) const
{
    auto tx = requests_;
    auto r = co_await dravel_async::send(tx, std::move(url));
    if (!r) co_return dravel_error::fail("channel closed");
    co_return Result<void>{};
}

Result<dravel_store::GenericCommand> parse_deep_link(std::string_view text)
{
    auto url = parse_url(text);
    if (!url) return dravel_error::fail(std::move(url.error()));
    if (url->scheme != "dravel" && url->scheme != "dravel-dev") return dravel_error::fail(invalid("Invalid deep link URL: ", *url));
    if (!url->has_authority || url->host != "account") return dravel_error::fail(invalid("Invalid deep link URL: ", *url));
    if (url->path.empty() || url->path[0] != '/') return dravel_error::fail(invalid("Invalid account deep link URL: ", *url));

    std::string_view path(url->path);
    path.remove_prefix(1);
    const auto slash = path.find('/');
    if (path.substr(0, slash) != "authorize") return dravel_error::fail(invalid("Invalid deep link URL: ", *url));
    if (slash == std::string_view::npos)
        return dravel_error::fail(invalid("Missing token in account authorize deep link: ", *url));
    path.remove_prefix(slash + 1);
    const std::string token(path.substr(0, path.find('/')));
    return bare_command(dravel_store::CommandKind::RequestAccountAuthorize{token});
}

DeepLinkActorHandle spawn(boost::asio::any_io_executor executor, CommandSender commands)
{
    auto mailbox = dravel_async::mailbox<std::string>(kMailboxCapacity);
    dravel_async::spawn_detached(executor, run_deep_link_actor(std::move(mailbox.second), std::move(commands)));
    return DeepLinkActorHandle(std::move(mailbox.first));
}

} // namespace dravel::process::main::runtime::actors::deep_link
