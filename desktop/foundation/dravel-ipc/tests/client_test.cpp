#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "dravel_ipc/client.hpp"
#include "dravel_ipc/frame.hpp"
#include "support.hpp"

using namespace dravel::ipc;
using namespace ipc_test;
using dravel_json::Value;
namespace asio = boost::asio;

namespace {

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogCapture::instance();
        dir_ = private_dir(std::string("c-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        path_ = (dir_ / "main.sock").string();
        listener_ = std::make_unique<RawListener>(path_);
    }
    void TearDown() override
    {
        listener_.reset();
        std::filesystem::remove_all(dir_);
    }
    IpcPort port() const { return IpcPort(IpcAddress::file_path(path_), 4); }

    std::shared_ptr<IpcClient> connect(IpcClient::TerminationTimeout timeout = std::nullopt, bool reading = true)
    {
        auto c = io_.run([&]() -> asio::awaitable<std::shared_ptr<IpcClient>> {
            std::shared_ptr<IpcClient> out;
            if (reading) {
                auto r = co_await IpcClient::connect(port(), timeout);
                if (r) out = std::make_shared<IpcClient>(std::move(*r));
            } else {
                auto r = co_await IpcClient::connect_sender(port(), timeout);
                if (r) out = std::make_shared<IpcClient>(std::move(*r));
            }
            co_return out;
        }());
        if (!c) {
            ADD_FAILURE() << "connect failed";
            std::abort();
        }
        return c;
    }

    IoThread io_;
    std::filesystem::path dir_;
    std::string path_;
    std::unique_ptr<RawListener> listener_;
};

asio::awaitable<void> sleep_ms(int ms)
{
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer t(ex, std::chrono::milliseconds(ms));
    co_await t.async_wait(asio::use_awaitable);
}

} // namespace

TEST_F(ClientTest, NoListenerFailsAtOnce)
{
    listener_.reset();
    auto error = io_.run([&]() -> asio::awaitable<std::string> {
        auto r = co_await IpcClient::connect(port(), std::nullopt);
        co_return r ? std::string() : r.error().display();
    }());
    EXPECT_FALSE(error.empty());
}

// A listener of another user, in a folder others may write to, learns
// nothing: the client checks who listens before it sends a byte.
TEST(ClientPeer, ListenerOfAnotherUserGetsNothing)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    LogCapture::instance();
    const auto dir = private_dir("c-foreign-listener");
    ::chmod(dir.c_str(), 0777);
    const std::string path = (dir / "main.sock").string();

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        if (::setuid(nobody->pw_uid) != 0) std::_Exit(2);
        ::umask(0);
        RawListener listener(path);
        if (::write(ready[1], "x", 1) != 1) std::_Exit(3);
        auto peer = listener.accept();
        char c;
        // Whatever arrives before the client closes is a leak.
        std::_Exit(::recv(peer->fd(), &c, 1, 0) == 0 ? 0 : 4);
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    IoThread io;
    auto error = io.run([&]() -> asio::awaitable<std::string> {
        auto r = co_await IpcClient::connect_sender(IpcPort(IpcAddress::file_path(path), 0), std::nullopt);
        if (!r) co_return r.error().display();
        (void)co_await r->send(ClientFrame::make_register(0));
        co_return std::string();
    }());
    EXPECT_EQ(error, fmt::format("IPC peer runs as user {}, not as this user", nobody->pw_uid));
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::filesystem::remove_all(dir);
}

TEST_F(ClientTest, FramesTravelInOrder)
{
    auto client = connect(std::chrono::milliseconds(1000));
    auto main = listener_->accept();
    io_.run(client->send(ClientFrame::make_register(4)));
    io_.run(client->send(ClientFrame::ready()));
    EXPECT_EQ(main->read_frame(), R"({"Register":4})");
    EXPECT_EQ(main->read_frame(), R"("Ready")");
    ASSERT_TRUE(main->frame(R"({"Args":{"b":1,"a":2}})"));
    ASSERT_TRUE(main->frame(R"("Exit")"));
    EXPECT_EQ(io_.run(client->receive()), MainFrame::args(*dravel_json::parse(R"({"a":2,"b":1})")));
    EXPECT_EQ(io_.run(client->receive()), MainFrame::exit());
}

TEST_F(ClientTest, BadHeaderFromMainEndsTheReader)
{
    auto client = connect();
    auto main = listener_->accept();
    ASSERT_TRUE(main->write(std::string(4, '\0')));
    EXPECT_EQ(io_.run(client->receive()), std::nullopt);
    EXPECT_TRUE(
        LogCapture::instance().wait_for("Failed to read IPC message: Invalid read IPC message size (client): 0"));
}

TEST_F(ClientTest, MainClosingEndsReaderThenWriter)
{
    auto client = connect();
    auto channel = client->service_channel();
    listener_->accept().reset();  // the main side closes at once
    EXPECT_EQ(io_.run(client->receive()), std::nullopt);
    EXPECT_TRUE(LogCapture::instance().wait_for("Failed to read IPC message: unexpected end of file"));

    // Writes fail once the peer is gone; after that the queue is closed.
    auto failed = io_.run([&]() -> asio::awaitable<bool> {
        for (int i = 0; i < 200; ++i) {
            auto sent = co_await client->send(ClientFrame::ready());
            if (!sent) co_return sent.error().display() == "channel closed";
            co_await sleep_ms(5);
        }
        co_return false;
    }());
    EXPECT_TRUE(failed);
    EXPECT_TRUE(LogCapture::instance().wait_for("Failed to send IPC message: "));
    auto dropped = channel.send(ClientFrame::ready());
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().display(), "Service IPC channel closed");
}

TEST_F(ClientTest, ServiceChannelDropsWhenFull)
{
    auto client = connect();
    auto main = listener_->accept();  // never reads: the socket fills up
    auto channel = client->service_channel();
    const Value big = Value::string(std::string(64 * 1024, 'x'));
    int queued = 0;
    bool full = false;
    for (int i = 0; i < 6000 && !full; ++i) {
        auto r = channel.send(ClientFrame::make_payload(big));
        ASSERT_TRUE(r);
        if (*r) {
            ++queued;
        } else {
            full = true;
        }
    }
    EXPECT_TRUE(full);
    // 4,096 wait in the queue; a few more are in the writer's hands and the socket.
    EXPECT_GE(queued, 4096);
    EXPECT_LT(queued, 4096 + 64);
}

TEST_F(ClientTest, GracefulStopWritesWhatIsQueued)
{
    for (bool hold_copy : {true, false}) {
        auto client = connect(std::chrono::milliseconds(1000));
        auto main = listener_->accept();
        std::optional<ServiceChannel> copy;
        if (hold_copy) copy = client->service_channel();
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(*client->service_channel().send(ClientFrame::ready()));
        const auto dropped_at = std::chrono::steady_clock::now();
        client.reset();
        for (int i = 0; i < 10; ++i) EXPECT_EQ(main->read_frame(), "\"Ready\"") << i << " " << hold_copy;
        EXPECT_TRUE(main->closed_by_peer());
        // With a sending end still alive the writer lingers until the kill
        // after the termination timeout.
        if (hold_copy) {
            EXPECT_GE(std::chrono::steady_clock::now() - dropped_at, std::chrono::milliseconds(900));
        }
    }
}

TEST_F(ClientTest, SecondLaunchClientOnlyWrites)
{
    auto client = connect(std::nullopt, false);
    auto main = listener_->accept();
    io_.run(client->send(ClientFrame::make_register(0)));
    EXPECT_EQ(main->read_frame(), R"({"Register":0})");
    EXPECT_EQ(io_.run(client->receive()), std::nullopt);
}

// The reader cuts frames from whatever the socket holds: frames sharing a
// read, a header or a body split between reads, a body larger than one read.
TEST_F(ClientTest, FramesAreCutWholeFromAnyChunking)
{
    auto client = connect();
    auto main = listener_->accept();
    const std::string big(200 * 1024, 'b');
    auto framed = [](std::string_view body) {
        std::string out;
        append_frame(out, body);
        return out;
    };
    const std::string args = framed(R"({"Args":[1]})");
    const std::string large = framed("{\"Payload\":\"" + big + "\"}");
    const std::string exit = framed(R"("Exit")");
    const std::string stream = args + args + large + exit;
    const std::size_t cuts[] = {args.size() + 3, 2 * args.size() + 4 + 5000, stream.size() - 2, stream.size()};
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        ASSERT_TRUE(main->write(std::string_view(stream).substr(at, cut - at)));
        at = cut;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto one = MainFrame::args(*dravel_json::parse("[1]"));
    EXPECT_EQ(io_.run(client->receive()), one);
    EXPECT_EQ(io_.run(client->receive()), one);
    EXPECT_EQ(io_.run(client->receive()), MainFrame::make_payload(Value::string(big)));
    EXPECT_EQ(io_.run(client->receive()), MainFrame::exit());
}

// A burst leaves in few writes; every frame still arrives whole, in order.
TEST_F(ClientTest, BurstArrivesWholeAndInOrder)
{
    auto client = connect();
    auto main = listener_->accept();
    auto channel = client->service_channel();
    for (std::uint64_t i = 0; i < 500; ++i) ASSERT_TRUE(*channel.send(ClientFrame::make_payload(Value::u64(i))));
    for (int i = 0; i < 500; ++i) ASSERT_EQ(main->read_frame(), "{\"Payload\":" + std::to_string(i) + "}") << i;
}
