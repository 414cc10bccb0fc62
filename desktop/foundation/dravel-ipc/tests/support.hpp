#pragma once

// Test helpers: a running io_context, the log capture, a plain blocking
// socket for byte-level checks, and a private folder.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <dravel_test_log/capture.hpp>

namespace ipc_test {

using namespace std::chrono_literals;

using LogCapture = dravel_test::LogCapture;

class IoThread {
public:
    IoThread() : guard_(io_.get_executor()), thread_([this] { io_.run(); }) {}
    ~IoThread()
    {
        guard_.reset();
        io_.stop();
        thread_.join();
    }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }

    // Runs a coroutine on the io thread and waits for its result.
    template <class T>
    T run(boost::asio::awaitable<T> task)
    {
        auto f = boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
        if (f.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "coroutine did not finish";
            std::abort();
        }
        return f.get();
    }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::thread thread_;
};

inline std::filesystem::path private_dir(const std::string& name)
{
    auto dir = std::filesystem::temp_directory_path() / ("dravel-ipc-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    return dir;
}

// A blocking socket that speaks raw bytes.
class RawSocket {
public:
    explicit RawSocket(const std::string& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    explicit RawSocket(int fd) : fd_(fd), connected_(true)
    {
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawSocket()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }
    bool write(std::string_view bytes)
    {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    bool frame(std::string_view body)
    {
        const auto n = static_cast<std::uint32_t>(body.size());
        const char h[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        return write(std::string_view(h, 4)) && write(body);
    }
    void shutdown_write() { ::shutdown(fd_, SHUT_WR); }
    // True when the peer closed (read gives 0 bytes) within the receive time-out.
    bool closed_by_peer()
    {
        char c;
        for (;;) {
            ssize_t n = ::recv(fd_, &c, 1, 0);
            if (n == 0) return true;
            if (n < 0) return errno == ECONNRESET;
        }
    }
    // The next frame's body; empty on end of stream.
    std::string read_frame()
    {
        unsigned char h[4];
        if (!read_exact(h, 4)) return {};
        const std::uint32_t n = std::uint32_t(h[0]) << 24 | std::uint32_t(h[1]) << 16 | std::uint32_t(h[2]) << 8 | h[3];
        std::string body(n, '\0');
        if (!read_exact(body.data(), n)) return {};
        return body;
    }
    int fd() const { return fd_; }

private:
    bool read_exact(void* p, std::size_t n)
    {
        auto* b = static_cast<char*>(p);
        while (n > 0) {
            ssize_t got = ::recv(fd_, b, n, 0);
            if (got <= 0) return false;
            b += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    int fd_ = -1;
    bool connected_ = false;
};

// A plain listening socket that plays the main side for client tests.
class RawListener {
public:
    explicit RawListener(const std::string& path) : path_(path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
        ::unlink(path.c_str());
        ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(fd_, 8);
    }
    ~RawListener()
    {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    std::unique_ptr<RawSocket> accept() { return std::make_unique<RawSocket>(::accept(fd_, nullptr, nullptr)); }

private:
    std::string path_;
    int fd_ = -1;
};

} // namespace ipc_test
