#include <gtest/gtest.h>

#include <thread>

#include <dravel_log/log.hpp>
#include <dravel_test_log/capture.hpp>

namespace dravel_test {
namespace {

using namespace std::chrono_literals;

class LogCaptureTest : public ::testing::Test {
protected:
    void SetUp() override { log.clear(); }
    LogCapture& log = LogCapture::instance();
};

TEST_F(LogCaptureTest, KeepsLevelTargetAndMessageFromInfoUp)
{
    DRAVEL_ERROR("dravel_a::b", "broke {}", 1);
    DRAVEL_WARN("dravel_a", "careful");
    DRAVEL_INFO("dravel_c", "fine");
    DRAVEL_DEBUG("dravel_c", "noise");
    std::vector<std::string> texts;
    for (const auto& l : log.lines()) texts.push_back(l.text());
    EXPECT_EQ(texts, (std::vector<std::string>{"ERROR dravel_a::b broke 1", "WARN dravel_a careful", "INFO dravel_c fine"}));
}

TEST_F(LogCaptureTest, FiltersByTargetPrefixAndLevel)
{
    DRAVEL_WARN("dravel_a::b", "one");
    DRAVEL_INFO("dravel_a::b", "two");
    DRAVEL_ERROR("dravel_ab", "three");
    DRAVEL_WARN("dravel_c", "four");
    EXPECT_EQ(log.messages("dravel_a::"), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(log.warnings("dravel_a"), (std::vector<std::string>{"one", "three"}));
    EXPECT_EQ(log.warnings(), (std::vector<std::string>{"one", "three", "four"}));
    EXPECT_EQ(log.count("o"), 3u);
    EXPECT_TRUE(log.contains("hre"));
    EXPECT_FALSE(log.contains("five"));
}

TEST_F(LogCaptureTest, TakingForgetsEveryLine)
{
    DRAVEL_INFO("dravel_a", "info");
    DRAVEL_WARN("dravel_a", "warn");
    EXPECT_EQ(log.take_warnings(), (std::vector<std::string>{"warn"}));
    EXPECT_TRUE(log.lines().empty()) << "the info line goes too";
    DRAVEL_INFO("dravel_a", "again");
    ASSERT_EQ(log.take().size(), 1u);
    EXPECT_TRUE(log.take().empty());
}

TEST_F(LogCaptureTest, WaitsForALineFromAnotherThread)
{
    std::thread writer([] {
        std::this_thread::sleep_for(20ms);
        DRAVEL_WARN("dravel_a", "late line {}", 7);
    });
    EXPECT_TRUE(log.wait_for("late line 7"));
    writer.join();
    EXPECT_FALSE(log.wait_for("never written", 30ms));
}

} // namespace
} // namespace dravel_test
