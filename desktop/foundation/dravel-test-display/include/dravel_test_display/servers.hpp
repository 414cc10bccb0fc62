#pragma once

// Private display and sound servers for tests. Each object starts its own
// server process, waits until it accepts clients, and on destruction stops
// that process (and only that one) by its process id. The servers also die
// with the test process if it is killed.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace dravel_test {

struct XServerOptions {
    int width = 1920;
    int height = 1080;
    int depth = 24;
    std::chrono::milliseconds start_timeout{15000};
};

// An Xvfb server on a display number it chooses itself (so tests running side
// by side never collide). RandR, MIT-SHM, XFIXES, COMPOSITE and XInput are on.
class XServer {
public:
    explicit XServer(XServerOptions options = {});
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":N", the value for DISPLAY.
    const std::string& display() const { return display_; }
    int number() const { return number_; }
    pid_t pid() const { return pid_; }
    // The variables a child process needs to reach this server.
    std::vector<std::pair<std::string, std::string>> environment() const;
    // Runs a command with DISPLAY set to this server (xrandr, xdotool...);
    // returns its exit status, or -1 when it could not be run.
    int run(const std::vector<std::string>& argv) const;

private:
    std::string display_;
    int number_ = -1;
    pid_t pid_ = -1;
};

struct SoundServerOptions {
    int rate = 48000;
    double sine_frequency = 440.0;
    std::chrono::milliseconds start_timeout{15000};
};

// A PulseAudio daemon in a private runtime folder, with a null sink
// "dravel_test_sink" (the default sink) and a sine source "dravel_test_sine"
// (the default source, mono, delivering in real time). The sine is played into
// a second null sink, "dravel_test_sine_sink", whose monitor the source
// remaps. Clients reach it through PULSE_SERVER.
class SoundServer {
public:
    static constexpr const char* kSink = "dravel_test_sink";
    static constexpr const char* kSource = "dravel_test_sine";
    static constexpr const char* kSineSink = "dravel_test_sine_sink";

    explicit SoundServer(SoundServerOptions options = {});
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // "unix:<socket>", the value for PULSE_SERVER.
    std::string server() const { return "unix:" + socket_.string(); }
    const std::filesystem::path& runtime_dir() const { return runtime_; }
    pid_t pid() const { return pid_; }
    std::vector<std::pair<std::string, std::string>> environment() const;
    // Runs a command (pactl...) against this server; returns its exit status.
    int run(const std::vector<std::string>& argv) const;

private:
    std::filesystem::path root_;
    std::filesystem::path runtime_;
    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

// Sets the variables of `environment` in this process (for code under test
// that connects in-process). Returns the previous values so they can be put back.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& environment);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

} // namespace dravel_test
