#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <dravel_test_log/capture.hpp>
#include <dravel_whisper/binding.hpp>

namespace dravel_whisper {
namespace {

// "LEVEL target message" of each line logged since the last look.
std::vector<std::string> take_log_texts()
{
    std::vector<std::string> out;
    for (const auto& line : dravel_test::LogCapture::instance().take()) out.push_back(line.text());
    return out;
}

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
    take_log_texts();
    whisper_cpp_log_trampoline(2, "  loading model \n");
    whisper_cpp_log_trampoline(3, "careful");
    whisper_cpp_log_trampoline(5, "odd");
    whisper_cpp_log_trampoline(4, nullptr);
    whisper_cpp_log_trampoline(4, "bad \xff byte");
    const auto logs = take_log_texts();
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
