#include "dravel_test_display/servers.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::string capture(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, decltype(&::pclose)> pipe(::popen(command.c_str(), "r"), &::pclose);
    if (!pipe) return out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    return out;
}

bool alive(pid_t pid)
{
    return ::kill(pid, 0) == 0;
}

} // namespace

TEST(XServer, TwoServersGetTheirOwnDisplaysOfTheAskedSizeAndStopWithTheirOwners)
{
    pid_t first_pid = -1;
    {
        dravel_test::XServer first({.width = 1280, .height = 720});
        dravel_test::XServer second;
        first_pid = first.pid();
        EXPECT_NE(first.display(), second.display());
        EXPECT_EQ(first.run({"xdpyinfo"}), 0);
        const std::string info = capture("xdpyinfo -display " + first.display());
        EXPECT_NE(info.find("1280x720 pixels"), std::string::npos) << info;
        for (const char* extension : {"RANDR", "MIT-SHM", "XFIXES", "Composite", "XInputExtension"}) {
            EXPECT_NE(info.find(extension), std::string::npos) << extension;
        }
        EXPECT_TRUE(alive(first_pid));
    }
    EXPECT_FALSE(alive(first_pid));
}

TEST(SoundServer, OffersTheSineAsDefaultSourceAndCleansUp)
{
    pid_t pid = -1;
    std::filesystem::path runtime;
    {
        dravel_test::SoundServer sound;
        pid = sound.pid();
        runtime = sound.runtime_dir();
        const std::string info = capture("PULSE_SERVER=" + sound.server() + " pactl info");
        EXPECT_NE(info.find("Default Source: dravel_test_sine"), std::string::npos) << info;
        EXPECT_NE(info.find("Default Sink: dravel_test_sink"), std::string::npos) << info;
        const std::string sources = capture("PULSE_SERVER=" + sound.server() + " pactl list short sources");
        EXPECT_NE(sources.find("dravel_test_sine\tmodule-remap-source.c\tfloat32le 1ch 48000Hz"), std::string::npos)
            << sources;
        dravel_test::ScopedEnvironment scoped(sound.environment());
        EXPECT_EQ(std::string(std::getenv("PULSE_SERVER")), sound.server());
        EXPECT_EQ(sound.run({"pactl", "info"}), 0);
    }
    EXPECT_FALSE(alive(pid));
    EXPECT_FALSE(std::filesystem::exists(runtime));
}
