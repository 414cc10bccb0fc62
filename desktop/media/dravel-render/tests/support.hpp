#pragma once

// Test helpers: the capture of Info-and-more-severe log lines (the media
// tests' capture, so that one process has one).

#include <string>
#include <vector>

#include <dravel_media_testing/fixtures.hpp>

namespace render_test {

class LogCapture {
public:
    static LogCapture& get()
    {
        static LogCapture capture;
        return capture;
    }
    void clear() { inner().clear(); }
    std::vector<std::string> lines(std::string_view prefix = {}) { return inner().messages(prefix); }
    std::size_t count(const std::string& text)
    {
        std::size_t n = 0;
        for (const auto& l : inner().messages()) n += l.find(text) != std::string::npos;
        return n;
    }
    bool contains(const std::string& text) { return count(text) > 0; }

private:
    static dravel_media_testing::LogCapture& inner() { return dravel_media_testing::LogCapture::instance(); }
};

} // namespace render_test
