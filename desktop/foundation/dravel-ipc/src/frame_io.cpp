#include <algorithm>

#include "async_detail.hpp"

namespace dravel::ipc::detail {

using dravel_error::Result;

std::string io_error_text(const error_code& ec)
{
    if (ec == asio::error::eof) return "unexpected end of file";
    return ec.message();
}

asio::awaitable<Result<std::string>> read_frame_body(Socket& socket, ReadingSide side)
{
    std::array<std::uint8_t, 4> header{};
    auto got = co_await asio::async_read(socket, asio::buffer(header), kAwait);
    const error_code ec = std::get<0>(got);
    if (ec) co_return dravel_error::fail(io_error_text(ec));
    auto length = frame_body_length(header, side);
    if (!length) co_return dravel_error::fail(length.error());

    // The buffer grows with the bytes that actually arrive, so a header
    // alone cannot make this process commit half a gigabyte.
    constexpr std::size_t kStep = 1 << 20;
    std::string body;
    while (body.size() < *length) {
        const std::size_t start = body.size();
        const std::size_t chunk = std::min<std::size_t>(kStep, *length - start);
        body.resize(start + chunk);
        auto part = co_await asio::async_read(socket, asio::buffer(body.data() + start, chunk), kAwait);
        const error_code rec = std::get<0>(part);
        if (rec) co_return dravel_error::fail(io_error_text(rec));
    }
    co_return body;
}

asio::awaitable<Result<void>> write_frame_body(Socket& socket, std::string_view body)
{
    std::string frame;
    frame.reserve(std::max<std::size_t>(128, body.size() + 4));
    append_frame(frame, body);
    auto wrote = co_await asio::async_write(socket, asio::buffer(frame), kAwait);
    const error_code ec = std::get<0>(wrote);
    if (ec) co_return dravel_error::fail(io_error_text(ec));
    co_return Result<void>{};
}

asio::awaitable<Result<ClientFrame>> read_ipc_frame_main(Socket& socket)
{
    auto body = co_await read_frame_body(socket, ReadingSide::Main);
    if (!body) co_return dravel_error::fail(body.error());
    co_return read_client_frame(*body);
}

asio::awaitable<Result<MainFrame>> read_ipc_frame_client(Socket& socket)
{
    auto body = co_await read_frame_body(socket, ReadingSide::Client);
    if (!body) co_return dravel_error::fail(body.error());
    co_return read_main_frame(*body);
}

asio::awaitable<Result<void>> write_ipc_frame(Socket& socket, const MainFrame& frame)
{
    std::string body;
    body.reserve(128);
    write_main_frame(frame, body);
    co_return co_await write_frame_body(socket, body);
}

asio::awaitable<Result<void>> write_ipc_frame(Socket& socket, const ClientFrame& frame)
{
    std::string body;
    body.reserve(128);
    write_client_frame(frame, body);
    co_return co_await write_frame_body(socket, body);
}

} // namespace dravel::ipc::detail
