#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "dravel_ipc/address.hpp"

using namespace dravel::ipc;

TEST(IpcPortTest, MainEndpointRoundTrip)
{
    auto port = IpcPort::parse("N:::prod-dravel_main.sock:::3");
    ASSERT_TRUE(port);
    EXPECT_EQ(port->address.kind(), IpcAddress::Kind::Namespaced);
    EXPECT_EQ(port->address.name(), "prod-dravel_main.sock");
    EXPECT_EQ(port->channel_id, 3u);
    EXPECT_EQ(port->to_string(), "N:::prod-dravel_main.sock:::3");

    auto file = IpcPort::parse("F:::/run/x.sock:::0");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->address.kind(), IpcAddress::Kind::FilePath);
    EXPECT_EQ(file->address.path(), "/run/x.sock");
    EXPECT_EQ(file->to_string(), "F:::/run/x.sock:::0");
}

TEST(IpcPortTest, OnlyCapitalFSelectsAPath)
{
    for (const char* text : {"X:::a:::1", "f:::a:::1", ":::a:::1", "N:::a:::1"}) {
        auto port = IpcPort::parse(text);
        ASSERT_TRUE(port) << text;
        EXPECT_EQ(port->address.kind(), IpcAddress::Kind::Namespaced) << text;
        EXPECT_EQ(port->address.name(), "a");
    }
}

TEST(IpcPortTest, PartCountAndChannelIdRules)
{
    struct Case {
        const char* text;
        const char* error;  // nullptr: accepted with `id`
        std::uint32_t id;
    };
    const Case cases[] = {
        {"N:::a:::b:::1", "Invalid IPC port format", 0},
        {"N:::a:::1:::", "Invalid IPC port format", 0},
        {"N:::a", "Invalid IPC port format", 0},
        {"N:::a:::+12", nullptr, 12},
        {"N:::a:::007", nullptr, 7},
        {"N:::a:::4294967295", nullptr, 4294967295u},
        {"N:::a:::4294967296", "number too large to fit in target type", 0},
        {"N:::a:::99999999999999999999999", "number too large to fit in target type", 0},
        {"N:::a:::-1", "invalid digit found in string", 0},
        {"N:::a::: 1", "invalid digit found in string", 0},
        {"N:::a:::1a", "invalid digit found in string", 0},
        {"N:::a:::++1", "invalid digit found in string", 0},
        {"N:::a:::", "cannot parse integer from empty string", 0},
        {"N:::a:::+", "cannot parse integer from empty string", 0},
    };
    for (const auto& c : cases) {
        auto port = IpcPort::parse(c.text);
        if (c.error) {
            ASSERT_FALSE(port) << c.text;
            EXPECT_EQ(port.error().display(), c.error) << c.text;
        } else {
            ASSERT_TRUE(port) << c.text;
            EXPECT_EQ(port->channel_id, c.id);
        }
    }
}

TEST(IpcPortTest, NameWithSeparatorDoesNotParseBack)
{
    IpcPort port{IpcAddress::namespaced("a:::b"), 1};
    EXPECT_EQ(port.to_string(), "N:::a:::b:::1");
    EXPECT_FALSE(IpcPort::parse(port.to_string()));
}

TEST(IpcAddressTest, DisplayReplacesInvalidUtf8)
{
    EXPECT_EQ(IpcAddress::file_path("/tmp/a\xff" "b").display(), "/tmp/a\xEF\xBF\xBD" "b");
    EXPECT_EQ(IpcAddress::file_path("/tmp/\xC3\xA9").display(), "/tmp/\xC3\xA9");
    EXPECT_EQ(IpcAddress::namespaced("dev-dravel_main.sock").display(), "dev-dravel_main.sock");
}

TEST(IpcAddressTest, SocketNames)
{
    const auto dir = std::filesystem::temp_directory_path() / ("dravel-addr-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    auto ns = IpcAddress::namespaced("prod-dravel_main.sock", dir).to_socket_name();
    ASSERT_TRUE(ns);
    EXPECT_EQ(*ns, (dir / "prod-dravel_main.sock").string());

    // An ordinary file or a relative path names no endpoint.
    std::ofstream(dir / "plain.txt") << "x";
    for (const auto& p : {dir / "plain.txt", std::filesystem::path("relative.sock")}) {
        auto r = IpcAddress::file_path(p).to_socket_name();
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().display(), "not a named pipe path");
    }
    // A socket file, or a place where one can be made, does.
    EXPECT_TRUE(IpcAddress::file_path(dir / "new.sock").to_socket_name());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const auto sock = (dir / "s.sock").string();
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", sock.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_TRUE(IpcAddress::file_path(sock).to_socket_name());
    ::close(fd);

    // Names that would leave the folder or overflow the socket address are refused.
    EXPECT_FALSE(IpcAddress::namespaced("../x", dir).to_socket_name());
    EXPECT_FALSE(IpcAddress::namespaced(std::string(200, 'a'), dir).to_socket_name());
    std::filesystem::remove_all(dir);
}

TEST(IpcAddressTest, DefaultFolderFollowsXdgDataHome)
{
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(default_ipc_folder(), "/srv/data/dravel/ipc");
    auto name = IpcAddress::namespaced("prod-dravel_main.sock").to_socket_name();
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, "/srv/data/dravel/ipc/prod-dravel_main.sock");
    ::setenv("XDG_DATA_HOME", "relative", 1);
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(default_ipc_folder(), "/home/u/.local/share/dravel/ipc");
    ::unsetenv("XDG_DATA_HOME");
}

TEST(IpcAddressTest, MainSocketNameFollowsScope)
{
    // The scope is read once per process; whichever it is, the name has the form.
    auto a = main_socket_name("/x/ipc");
    ASSERT_TRUE(a);
    const std::string& n = a->name();
    const bool known = n == "prod-dravel_main.sock" || n == "dev-dravel_main.sock" || n == "sidekick-dravel_main.sock";
    EXPECT_TRUE(known) << n;
    EXPECT_EQ(*a->to_socket_name(), "/x/ipc/" + n);
}
