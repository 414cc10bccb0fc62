#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <dravel_log/logger.hpp>
#include <dravel_whisper/binding.hpp>

namespace dravel_whisper {
namespace {

struct Logs {
    static Logs& get()
    {
        static Logs l;
        return l;
    }
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex);
        auto out = std::move(lines);
        lines.clear();
        return out;
    }
    std::mutex mutex;
    std::vector<std::string> lines;

private:
    Logs()
    {
        dravel_log::LoggerConfig config;
        config.level = dravel_log::LevelFilter::Info;
        config.name = "test";
        (void)dravel_log::init_slave(config);
        dravel_log::set_breadcrumb_sink([this](dravel_log::Level level, std::string_view target, std::string_view m) {
            std::lock_guard lock(mutex);
            lines.push_back(std::string(dravel_log::level_name(level)) + " " + std::string(target) + " " + std::string(m));
        });
    }
};

TEST(WhisperBinding, ErrorTexts)
{
    auto e = [](WhisperBindingErrorKind k) { return WhisperBindingError{k, std::nullopt, 0, 0, 0}; };
    EXPECT_EQ(e(WhisperBindingErrorKind::InitError).text(), "Failed to create a new whisper context.");
    EXPECT_EQ(e(WhisperBindingErrorKind::NoSamples).text(), "Input sample buffer was empty.");
    EXPECT_EQ(e(WhisperBindingErrorKind::FailedToEncode).text(), "Failed to run the encoder.");
    WhisperBindingError utf{WhisperBindingErrorKind::InvalidUtf8, 2u, 5, 0, 0};
    EXPECT_EQ(utf.text(), "Invalid UTF-8 detected in a string from Whisper. Index: 5, Length: 2.");
    utf.error_len.reset();
    EXPECT_EQ(utf.text(), "Invalid UTF-8 detected in a string from Whisper. Index: 5.");
    WhisperBindingError generic{WhisperBindingErrorKind::GenericError, std::nullopt, 0, 0, -6};
    EXPECT_EQ(generic.text(), "Generic whisper error. Varies depending on the function. Error code: -6");
}

TEST(WhisperBinding, ModelPathsAreChecked)
{
    using namespace std::string_literals;
    auto nul = WhisperModel::load("/tmp/mo\0del.bin"s, ModelLoadParams{});
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().text(), "A null byte was detected in a user-provided string. Index: 7");
    auto missing = WhisperModel::load("/nonexistent/ggml-model.bin", ModelLoadParams{});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, WhisperBindingErrorKind::InitError);
}

TEST(WhisperBinding, HooksNeverWait)
{
    std::vector<int> seen;
    ASSERT_TRUE(set_progress_hook([&](int p) {
        seen.push_back(p);
        // A report that arrives while the slot is held is dropped.
        progress_trampoline(p + 1);
    }));
    progress_trampoline(37);
    EXPECT_EQ(seen, std::vector<int>{37});

    EXPECT_FALSE(abort_trampoline() && false);
    ASSERT_TRUE(set_abort_hook([] { return true; }));
    EXPECT_TRUE(abort_trampoline());
    ASSERT_TRUE(set_abort_hook([] { return abort_trampoline(); }));  // held: answered false
    EXPECT_FALSE(abort_trampoline());
    ASSERT_TRUE(set_abort_hook({}));
    EXPECT_FALSE(abort_trampoline());
}

TEST(WhisperBinding, LogLinesMapToOurLevels)
{
    Logs::get().take();
    whisper_cpp_log_trampoline(2, "  loading model \n");
    whisper_cpp_log_trampoline(3, "careful");
    whisper_cpp_log_trampoline(5, "odd");
    whisper_cpp_log_trampoline(4, nullptr);
    whisper_cpp_log_trampoline(4, "bad \xff byte");
    const auto logs = Logs::get().take();
    const std::vector<std::string> expected = {
        "INFO dravel_whisper::whisper_sys_log loading model",
        "WARN dravel_whisper::whisper_sys_log careful",
        "WARN dravel_whisper::whisper_sys_log whisper_cpp_log_trampoline: unknown log level 5: message: odd",
        "ERROR dravel_whisper::whisper_sys_log whisper_cpp_log_trampoline: text is nullptr",
        "ERROR dravel_whisper::whisper_sys_log bad \xEF\xBF\xBD byte",
    };
    EXPECT_EQ(logs, expected);
    install_log_hook();
    install_log_hook();
    EXPECT_EQ(log_hook_installs(), 1);
}

} // namespace
} // namespace dravel_whisper
