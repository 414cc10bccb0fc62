#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "async_detail.hpp"

namespace dravel::ipc::detail {

using dravel_error::Result;

std::string io_error_text(const error_code& ec)
{
    if (ec == asio::error::eof) return "unexpected end of file";
    return ec.message();
}

Result<void> check_peer(Socket& socket)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        return dravel_error::fail(dravel_error::Error::from_errno(errno, "Failed to read IPC peer credentials"));
    }
    if (cred.uid != ::geteuid()) {
        return dravel_error::fail(fmt::format("IPC peer runs as user {}, not as this user", cred.uid));
    }
    return {};
}

asio::awaitable<Result<std::string_view>> FrameReader::next_body(asio::cancellation_slot slot)
{
    if (start_ == end_) start_ = end_ = 0;
    while (end_ - start_ < 4) {
        // Less than a header is left: move it to the front and read more.
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
        if (buffer_.size() - end_ < kMinRead) {
            // An idle connection holds no buffer: wait until bytes are there,
            // then make room for what arrived, up to the bound.
            auto ready = co_await socket_.async_wait(Socket::wait_read, asio::bind_cancellation_slot(slot, kAwait));
            done_with(slot);
            if (const error_code ec = std::get<0>(ready)) co_return dravel_error::fail(io_error_text(ec));
            error_code ignored;
            const std::size_t available = socket_.available(ignored);
            const std::size_t want = std::clamp(end_ + available, end_ + kMinRead, kBufferSize);
            if (want > buffer_.size()) buffer_.resize(std::max(want, std::min(buffer_.size() * 2, kBufferSize)));
        }
        auto got = co_await socket_.async_read_some(asio::buffer(buffer_.data() + end_, buffer_.size() - end_),
                                                    asio::bind_cancellation_slot(slot, kAwait));
        done_with(slot);
        if (const error_code ec = std::get<0>(got)) co_return dravel_error::fail(io_error_text(ec));
        end_ += std::get<1>(got);
    }
    std::array<std::uint8_t, 4> header{};
    std::memcpy(header.data(), buffer_.data() + start_, 4);
    auto length = frame_body_length(header, side_);
    if (!length) co_return dravel_error::fail(length.error());
    start_ += 4;

    const std::size_t buffered = end_ - start_;
    if (buffered >= *length) {
        const std::string_view body(buffer_.data() + start_, *length);
        start_ += *length;
        co_return body;
    }

    // The rest of the body is read straight into a buffer of its own, which
    // grows with the bytes that actually arrive, so a header alone cannot
    // make this process commit half a gigabyte.
    constexpr std::size_t kStep = 1 << 20;
    large_.assign(buffer_.data() + start_, buffered);
    start_ = end_ = 0;
    while (large_.size() < *length) {
        const std::size_t have = large_.size();
        const std::size_t chunk = std::min<std::size_t>(kStep, *length - have);
        large_.resize(have + chunk);
        auto part = co_await asio::async_read(socket_, asio::buffer(large_.data() + have, chunk),
                                              asio::bind_cancellation_slot(slot, kAwait));
        done_with(slot);
        if (const error_code ec = std::get<0>(part)) co_return dravel_error::fail(io_error_text(ec));
    }
    co_return std::string_view(large_);
}

asio::awaitable<Result<ClientFrame>> FrameReader::next_client_frame(asio::cancellation_slot slot)
{
    auto body = co_await next_body(slot);
    if (!body) co_return dravel_error::fail(body.error());
    co_return read_client_frame(*body);
}

asio::awaitable<Result<MainFrame>> FrameReader::next_main_frame(asio::cancellation_slot slot)
{
    auto body = co_await next_body(slot);
    if (!body) co_return dravel_error::fail(body.error());
    co_return read_main_frame(*body);
}

namespace {

// The envelope is written straight after room for its header, so a frame
// costs no buffer of its own.
template <class Frame, class Write>
void append_framed(std::string& out, const Frame& frame, Write write)
{
    const std::size_t at = out.size();
    out.append(4, '\0');
    write(frame, out);
    const auto n = static_cast<std::uint32_t>(out.size() - at - 4);
    out[at] = static_cast<char>(n >> 24);
    out[at + 1] = static_cast<char>(n >> 16);
    out[at + 2] = static_cast<char>(n >> 8);
    out[at + 3] = static_cast<char>(n);
}

} // namespace

void append_ipc_frame(std::string& out, const MainFrame& frame) { append_framed(out, frame, write_main_frame); }
void append_ipc_frame(std::string& out, const ClientFrame& frame) { append_framed(out, frame, write_client_frame); }

asio::awaitable<Result<void>> write_bytes(Socket& socket, std::string_view bytes)
{
    // Frames usually fit the socket's buffer at once: written in place they
    // spare the writer a round through the scheduler. In non-blocking mode
    // the attempt never waits; what does not fit goes the asynchronous way.
    error_code ec;
    if (!socket.non_blocking()) socket.non_blocking(true, ec);
    if (ec) co_return dravel_error::fail(io_error_text(ec));
    std::size_t done = socket.write_some(asio::buffer(bytes), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        done = 0;
        ec = {};
    }
    if (ec) co_return dravel_error::fail(io_error_text(ec));
    if (done < bytes.size()) {
        auto wrote = co_await asio::async_write(socket, asio::buffer(bytes.data() + done, bytes.size() - done), kAwait);
        if (const error_code wec = std::get<0>(wrote)) co_return dravel_error::fail(io_error_text(wec));
    }
    co_return Result<void>{};
}

} // namespace dravel::ipc::detail
