#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "dravel_ipc/client.hpp"
#include "dravel_ipc/frame.hpp"
#include "dravel_ipc/manager.hpp"
#include "support.hpp"

using namespace dravel::ipc;
using namespace ipc_test;
using dravel_json::Value;
namespace asio = boost::asio;

namespace {

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No line of an earlier test (whose channel ids repeat) may satisfy a wait.
        LogCapture::instance().clear();
        dir_ = private_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        address_ = IpcAddress::namespaced("test-dravel_main.sock", dir_);
        auto m = IpcManager::start(io_.executor(), address_);
        ASSERT_TRUE(m) << m.error().detailed();
        manager_.emplace(std::move(*m));
        socket_path_ = *address_.to_socket_name();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    IpcPort port(ChannelId id) const { return IpcPort{address_, id}; }

    // The refusal of a connection that sent `bytes` first: the log line and the close.
    void expect_refused(std::string_view bytes, const std::string& reason)
    {
        RawSocket raw(socket_path_);
        ASSERT_TRUE(raw.connected());
        ASSERT_TRUE(raw.write(bytes));
        EXPECT_TRUE(raw.closed_by_peer()) << reason;
        EXPECT_TRUE(LogCapture::instance().wait_for("There was an error with an IPC connection: " + reason)) << reason;
    }

    IoThread io_;
    std::filesystem::path dir_;
    IpcAddress address_;
    std::string socket_path_;
    std::optional<IpcManager> manager_;
};

std::string with_header(std::initializer_list<unsigned char> header, std::string_view body = {})
{
    std::string s(header.begin(), header.end());
    return s + std::string(body);
}

std::string framed(std::string_view body)
{
    std::string out;
    append_frame(out, body);
    return out;
}

} // namespace

TEST_F(ManagerTest, ListenerIsPrivateToTheUser)
{
    struct stat st {};
    ASSERT_EQ(::stat(socket_path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(LogCapture::instance().contains("Starting IPC listener on: test-dravel_main.sock"));
    EXPECT_TRUE(LogCapture::instance().contains("Service IPC listener started on: test-dravel_main.sock"));
}

TEST_F(ManagerTest, HandshakeRefusals)
{
    // Channel 9 is registered and claimed by the first Register below; a
    // second claim of it must fail like an unknown id.
    auto channel = manager_->register_channel();
    ASSERT_TRUE(channel);
    const ChannelId taken = channel->id();
    RawSocket owner(socket_path_);
    ASSERT_TRUE(owner.frame(fmt::format("{{\"Register\":{}}}", taken)));

    struct Case {
        std::string bytes;
        std::string reason;
    };
    const Case cases[] = {
        {with_header({0, 0, 0, 0}), "Invalid read IPC message size: 0"},
        {with_header({0xFF, 0xFF, 0xFF, 0xFF}), "Invalid read IPC message size: -1"},
        {with_header({0x20, 0, 0, 0}), "Read IPC Message size too large: 536870912"},
        {with_header({0x7F, 0xFF, 0xFF, 0xFF}), "Read IPC Message size too large: 2147483647"},
        {framed("\"Ready\""), "Expected a connect message, got Ready"},
        {framed("{\"Payload\":{\"a\":1}}"), "Expected a connect message, got Payload"},
        {framed("{\"Register\":7}"), "IPC channel with ID 7 does not exist"},
        {framed(fmt::format("{{\"Register\":{}}}", taken)), fmt::format("IPC channel with ID {} does not exist", taken)},
        {framed("\"Exit\""), "unknown variant `Exit`"},
        {framed("\"Ready\"x"), ""},
        {with_header({0, 0}), "unexpected end of file"},
    };
    for (const auto& c : cases) {
        RawSocket raw(socket_path_);
        ASSERT_TRUE(raw.connected());
        ASSERT_TRUE(raw.write(c.bytes));
        raw.shutdown_write();
        EXPECT_TRUE(raw.closed_by_peer()) << c.reason;
        if (!c.reason.empty()) {
            EXPECT_TRUE(LogCapture::instance().wait_for("There was an error with an IPC connection: " + c.reason))
                << c.reason;
        }
    }
}

TEST_F(ManagerTest, LargestHeaderIsAcceptedAndItsBodyAwaited)
{
    RawSocket raw(socket_path_);
    ASSERT_TRUE(raw.write(with_header({0x1F, 0xFF, 0xFF, 0xFF}, "\"Ready\"")));
    raw.shutdown_write();
    EXPECT_TRUE(raw.closed_by_peer());
    // Not refused for its size: the read ran into the end of the stream.
    EXPECT_TRUE(LogCapture::instance().wait_for("There was an error with an IPC connection: unexpected end of file"));
    EXPECT_FALSE(LogCapture::instance().contains("size too large: 536870911"));
}

TEST_F(ManagerTest, ChannelIdsAreSequentialAndCollisionsRefused)
{
    auto a = manager_->register_channel();
    auto b = manager_->register_channel();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->id(), 1u);
    EXPECT_EQ(b->id(), 2u);

    // After a wrap-around the counter may meet a live id again.
    manager_->set_next_channel_id_for_test(4294967295u);
    auto last = manager_->register_channel();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->id(), 4294967295u);
    auto zero = manager_->register_channel();  // id 0: taken by nobody yet
    ASSERT_TRUE(zero);
    auto again = manager_->register_channel();  // id 1 again
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "IPC channel with ID 1 already exists");
}

TEST_F(ManagerTest, ServiceChannelCarriesFramesBothWays)
{
    auto channel = manager_->register_channel();
    ASSERT_TRUE(channel);
    const ChannelId id = channel->id();

    auto result = io_.run([&]() -> asio::awaitable<bool> {
        auto client = co_await IpcClient::connect(port(id), std::chrono::milliseconds(1000));
        if (!client) co_return false;
        co_await client->send(ClientFrame::make_register(id));
        co_await client->send(ClientFrame::ready());
        co_await client->send(ClientFrame::make_payload(*dravel_json::parse(R"({"n":1})")));
        co_await client->send(ClientFrame::make_register(id));  // repeated: passed on as is

        auto first = co_await channel->receive();
        auto second = co_await channel->receive();
        auto third = co_await channel->receive();
        EXPECT_EQ(first, ClientFrame::ready());
        EXPECT_EQ(second, ClientFrame::make_payload(*dravel_json::parse(R"({"n":1})")));
        EXPECT_EQ(third, ClientFrame::make_register(id));

        auto s1 = co_await channel->send(MainFrame::args(*dravel_json::parse(R"({"a":[1,2]})")));
        auto s2 = co_await channel->send(MainFrame::make_payload(Value::string("p")));
        auto s3 = co_await channel->send(MainFrame::exit());
        EXPECT_TRUE(s1 && s2 && s3);
        auto r1 = co_await client->receive();
        auto r2 = co_await client->receive();
        auto r3 = co_await client->receive();
        EXPECT_EQ(r1, MainFrame::args(*dravel_json::parse(R"({"a":[1,2]})")));
        EXPECT_EQ(r2, MainFrame::make_payload(Value::string("p")));
        EXPECT_EQ(r3, MainFrame::exit());
        co_return true;
    }());
    EXPECT_TRUE(result);
}

TEST_F(ManagerTest, ClosedChildMakesTheChannelDead)
{
    auto channel = manager_->register_channel();
    ASSERT_TRUE(channel);
    {
        RawSocket raw(socket_path_);
        ASSERT_TRUE(raw.frame(fmt::format("{{\"Register\":{}}}", channel->id())));
    }
    EXPECT_TRUE(LogCapture::instance().wait_for(fmt::format("IPC connection closed for channel {}", channel->id())));
    // The receiving side learns that nothing more will come (bounded here,
    // so that a channel left open fails the test instead of hanging it).
    auto ended = io_.run([&]() -> asio::awaitable<bool> {
        using namespace asio::experimental::awaitable_operators;
        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer timer(ex, std::chrono::seconds(5));
        auto r = co_await (channel->receive() || timer.async_wait(asio::use_awaitable));
        co_return r.index() == 0 && !std::get<0>(r);
    }());
    EXPECT_TRUE(ended);
    auto sent = io_.run(channel->send(MainFrame::exit()));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().display(), "Failed to send IPC message: channel closed");

    // The id is never given back.
    RawSocket again(socket_path_);
    ASSERT_TRUE(again.frame(fmt::format("{{\"Register\":{}}}", channel->id())));
    EXPECT_TRUE(again.closed_by_peer());
}

TEST_F(ManagerTest, DroppedChannelRefusesFurtherFramesFromTheChild)
{
    auto channel = manager_->register_channel();
    ASSERT_TRUE(channel);
    const ChannelId id = channel->id();
    RawSocket raw(socket_path_);
    ASSERT_TRUE(raw.frame(fmt::format("{{\"Register\":{}}}", id)));
    ASSERT_TRUE(raw.frame("\"Ready\""));
    EXPECT_EQ(io_.run(channel->receive()), ClientFrame::ready());
    { IpcChannel dropped = std::move(*channel); }
    ASSERT_TRUE(raw.frame("\"Ready\""));
    EXPECT_TRUE(LogCapture::instance().wait_for("Failed to send IPC message from service: channel closed"));
    EXPECT_TRUE(raw.closed_by_peer());
}

TEST_F(ManagerTest, UnclaimedChannelQueuesThirtyTwoFrames)
{
    auto channel = manager_->register_channel();
    ASSERT_TRUE(channel);
    auto waited = io_.run([&]() -> asio::awaitable<bool> {
        for (int i = 0; i < 32; ++i) {
            auto sent = co_await channel->send(MainFrame::exit());
            if (!sent) co_return false;
        }
        // The 33rd waits: bound it with a timer for the test.
        using namespace asio::experimental::awaitable_operators;
        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer timer(ex, std::chrono::milliseconds(200));
        auto r = co_await (channel->send(MainFrame::exit()) || timer.async_wait(asio::use_awaitable));
        co_return r.index() == 1;
    }());
    EXPECT_TRUE(waited);
}

TEST_F(ManagerTest, ExternalClientsReachEverySubscriber)
{
    auto first = manager_->subscribe_external();
    auto second = manager_->subscribe_external();
    RawSocket raw(socket_path_);
    ASSERT_TRUE(raw.frame("{\"Register\":0}"));
    ASSERT_TRUE(raw.frame("{\"Register\":5}"));  // ignored, registers nothing
    ASSERT_TRUE(raw.frame("\"Ready\""));
    ASSERT_TRUE(raw.frame("{\"Payload\":{\"Nope\":{}}}"));
    ASSERT_TRUE(raw.frame("{\"Payload\":{\"RequestOpenProject\":{\"project_path\":\"/tmp/My Proj \xC3\xA9\"}}}"));
    ASSERT_TRUE(raw.frame("{\"Payload\":{\"RequestOpenDeepLink\":{\"deep_link\":\"dravel://open\"}}}"));

    EXPECT_TRUE(LogCapture::instance().wait_for("Failed to parse external message: unknown variant `Nope`"));
    for (auto* sub : {&first, &second}) {
        auto a = io_.run(sub->recv());
        auto b = io_.run(sub->recv());
        ASSERT_EQ(a.kind, ExternalEvent::Kind::Message);
        ASSERT_EQ(b.kind, ExternalEvent::Kind::Message);
        EXPECT_EQ(*a.message, IpcExternalMessage::open_project("/tmp/My Proj \xC3\xA9"));
        EXPECT_EQ(*b.message, IpcExternalMessage::open_deep_link("dravel://open"));
    }
    // Register 5 on the external connection created no channel 5.
    RawSocket service(socket_path_);
    ASSERT_TRUE(service.frame("{\"Register\":5}"));
    EXPECT_TRUE(service.closed_by_peer());
}

TEST_F(ManagerTest, ExternalRequestWithoutSubscriberIsLostAndClosed)
{
    RawSocket raw(socket_path_);
    ASSERT_TRUE(raw.frame("{\"Register\":0}"));
    ASSERT_TRUE(raw.frame("{\"Payload\":{\"RequestOpenDeepLink\":{\"deep_link\":\"x\"}}}"));
    EXPECT_TRUE(raw.closed_by_peer());
    EXPECT_TRUE(LogCapture::instance().wait_for("Failed to send IPC message from external client: channel closed"));
}

TEST_F(ManagerTest, SlowSubscriberIsToldWhatItMissed)
{
    auto sub = manager_->subscribe_external();
    RawSocket raw(socket_path_);
    ASSERT_TRUE(raw.frame("{\"Register\":0}"));
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(raw.frame(fmt::format("{{\"Payload\":{{\"RequestOpenProject\":{{\"project_path\":\"{}\"}}}}}}", i)));
    }
    raw.shutdown_write();
    EXPECT_TRUE(raw.closed_by_peer());
    auto lagged = io_.run(sub.recv());
    ASSERT_EQ(lagged.kind, ExternalEvent::Kind::Lagged);
    EXPECT_EQ(lagged.missed, 8u);
    auto oldest_kept = io_.run(sub.recv());
    ASSERT_EQ(oldest_kept.kind, ExternalEvent::Kind::Message);
    EXPECT_EQ(oldest_kept.message->text, "8");
}

TEST_F(ManagerTest, PeerOfAnotherUserIsRefusedBeforeAnyRead)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    auto channel = manager_->register_channel();
    ASSERT_TRUE(channel);
    // Open the way for the test only; the listener itself is 0600 in a 0700 folder.
    ::chmod(dir_.c_str(), 0755);
    ::chmod(socket_path_.c_str(), 0777);

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setuid(nobody->pw_uid) != 0) std::_Exit(2);
        RawSocket raw(socket_path_);
        if (!raw.connected()) std::_Exit(3);
        raw.frame(fmt::format("{{\"Register\":{}}}", channel->id()));
        std::_Exit(raw.closed_by_peer() ? 0 : 4);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(LogCapture::instance().wait_for(
        fmt::format("There was an error with an IPC connection: IPC peer runs as user {}, not as this user",
                    nobody->pw_uid)));
    // The channel was not claimed: its owner can still connect.
    RawSocket owner(socket_path_);
    ASSERT_TRUE(owner.frame(fmt::format("{{\"Register\":{}}}", channel->id())));
    ASSERT_TRUE(owner.frame("\"Ready\""));
    EXPECT_EQ(io_.run(channel->receive()), ClientFrame::ready());
}

// At the descriptor limit every accept fails at once while the connection
// waits: the listener pauses between tries and logs about once a second,
// and takes the connection when the pressure ends.
TEST_F(ManagerTest, AcceptErrorsAreSpacedAndLoggedSparingly)
{
    auto sub = manager_->subscribe_external();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The lowest free descriptor goes to the client socket, the next one is
    // what accept would take: put the limit there before connecting. Another
    // thread of this process may open or close a descriptor in between; then
    // the client lands elsewhere and the attempt is made again.
    std::unique_ptr<RawSocket> raw;
    for (int attempt = 0; attempt < 20 && !raw; ++attempt) {
        const int next = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
        ASSERT_GE(next, 0);
        ::close(next);
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(next + 1);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        auto candidate = std::make_unique<RawSocket>(socket_path_);
        if (candidate->fd() == next && candidate->connected()) {
            raw = std::move(candidate);
        } else {
            candidate.reset();
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
            std::this_thread::sleep_for(50ms);
            LogCapture::instance().clear();
        }
    }
    ASSERT_TRUE(raw) << "no attempt put the client on the lowest free descriptor";
    std::this_thread::sleep_for(1500ms);
    const std::size_t logged = LogCapture::instance().count("There was an error with an incoming IPC connection: ");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_GE(logged, 1u);
    EXPECT_LE(logged, 3u);
    ASSERT_TRUE(raw->frame("{\"Register\":0}"));
    ASSERT_TRUE(raw->frame("{\"Payload\":{\"RequestOpenProject\":{\"project_path\":\"/p\"}}}"));
    auto event = io_.run(sub.recv());
    ASSERT_EQ(event.kind, ExternalEvent::Kind::Message);
    EXPECT_EQ(*event.message, IpcExternalMessage::open_project("/p"));
}

// A connection that has sent nothing holds no read buffer; what it held goes
// when it closes.
TEST_F(ManagerTest, IdleConnectionsCostLittleAndGiveItBack)
{
    constexpr std::size_t kConnections = 300;
    auto sub = manager_->subscribe_external();
    const auto in_use = [] { return static_cast<long long>(::mallinfo2().uordblks); };
    const long long before = in_use();
    std::vector<std::unique_ptr<RawSocket>> idle;
    for (std::size_t i = 0; i < kConnections; ++i) {
        idle.push_back(std::make_unique<RawSocket>(socket_path_));
        ASSERT_TRUE(idle.back()->connected());
    }
    // Connections are taken in order on the one io thread: once the last one
    // has been read, every earlier one is waiting for its first frame.
    RawSocket last(socket_path_);
    ASSERT_TRUE(last.frame("{\"Register\":0}"));
    ASSERT_TRUE(last.frame("{\"Payload\":{\"RequestOpenProject\":{\"project_path\":\"/p\"}}}"));
    ASSERT_EQ(io_.run(sub.recv()).kind, ExternalEvent::Kind::Message);
    const long long held = in_use() - before;
    EXPECT_LT(held, static_cast<long long>(kConnections * 8 * 1024)) << held / kConnections << " bytes each";

    idle.clear();
    for (int i = 0; i < 500; ++i) {
        if (LogCapture::instance().count("There was an error with an IPC connection: ") >= kConnections) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_LT(in_use() - before, static_cast<long long>(kConnections * 2 * 1024));
}

TEST(ManagerStart, UnusableAddressesFail)
{
    IoThread io;
    auto bad = IpcManager::start(io.executor(), IpcAddress::namespaced("../x", "/tmp"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "Failed to obtain the IPC server address name.");
    auto missing = IpcManager::start(io.executor(), IpcAddress::namespaced("a.sock", "/nonexistent/dir"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Failed to create the IPC listener.");
}

// The connection reads whatever the socket holds and cuts frames from it, so
// frame boundaries must survive any chunking: several frames in one write
// (the handshake's included), a header or a body split between writes, and a
// body larger than one read.
TEST_F(ManagerTest, FramesAreCutWholeFromAnyChunking)
{
    auto channel = manager_->register_channel();
    ASSERT_TRUE(channel);
    const std::string big(200 * 1024, 'b');
    const std::string reg = framed(fmt::format("{{\"Register\":{}}}", channel->id()));
    const std::string ready = framed("\"Ready\"");
    const std::string one = framed(R"({"Payload":1})");
    const std::string large = framed("{\"Payload\":\"" + big + "\"}");
    const std::string two = framed(R"({"Payload":2})");
    const std::string stream = reg + ready + one + large + two;
    const std::size_t cuts[] = {
        2,                                              // inside the first header
        reg.size() + ready.size() + 2,                  // the rest of it, a whole frame, half a header
        reg.size() + ready.size() + one.size() + 4,     // up to the end of a header
        reg.size() + ready.size() + one.size() + 1000,  // into the large body
        stream.size(),                                  // its rest and a whole frame
    };

    RawSocket raw(socket_path_);
    ASSERT_TRUE(raw.connected());
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        ASSERT_TRUE(raw.write(std::string_view(stream).substr(at, cut - at)));
        at = cut;
        std::this_thread::sleep_for(5ms);  // lets each piece arrive on its own
    }
    EXPECT_EQ(io_.run(channel->receive()), ClientFrame::ready());
    EXPECT_EQ(io_.run(channel->receive()), ClientFrame::make_payload(Value::u64(1)));
    EXPECT_EQ(io_.run(channel->receive()), ClientFrame::make_payload(Value::string(big)));
    EXPECT_EQ(io_.run(channel->receive()), ClientFrame::make_payload(Value::u64(2)));
}

// Frames queued before the child connects leave together; each arrives
// whole and in order.
TEST_F(ManagerTest, QueuedFramesReachTheChildInOrder)
{
    auto channel = manager_->register_channel();
    ASSERT_TRUE(channel);
    auto queued = io_.run([&]() -> asio::awaitable<bool> {
        for (std::uint64_t i = 0; i < 32; ++i) {
            if (!co_await channel->send(MainFrame::make_payload(Value::u64(i)))) co_return false;
        }
        co_return true;
    }());
    ASSERT_TRUE(queued);
    RawSocket raw(socket_path_);
    ASSERT_TRUE(raw.frame(fmt::format("{{\"Register\":{}}}", channel->id())));
    for (int i = 0; i < 32; ++i) EXPECT_EQ(raw.read_frame(), fmt::format("{{\"Payload\":{}}}", i));
}
