#include <gtest/gtest.h>

#include <vector>

#include <dravel_onnx/onnx.hpp>

namespace dravel_onnx {
namespace {

TEST(Onnx, LoadsTheExpectedRuntime)
{
    auto r = ensure_loaded();
    ASSERT_TRUE(r) << r.error().chain_text();
    EXPECT_EQ(runtime_version(), "1.30.0");
}

TEST(Onnx, SessionNamesAndRunOverCallerMemory)
{
    auto session = Session::from_file(DRAVEL_SILERO_MODEL, SessionOptions{});
    ASSERT_TRUE(session) << session.error().chain_text();
    EXPECT_EQ(session->input_names(), (std::vector<std::string>{"input", "sr", "h", "c"}));
    EXPECT_EQ(session->output_names(), (std::vector<std::string>{"output", "hn", "cn"}));
    const std::vector<std::vector<std::int64_t>> shapes = {{-1, -1}, {}, {2, -1, 64}, {2, -1, 64}};
    EXPECT_EQ(session->input_shapes(), shapes);

    std::vector<float> window(480, 0.0f), h(128, 0.0f), c(128, 0.0f);
    std::vector<std::int64_t> rate{16000};
    const std::int64_t window_shape[] = {1, 480};
    const std::int64_t state_shape[] = {2, 1, 64};
    auto in = Tensor::over(std::span<float>(window), window_shape);
    auto sr = Tensor::over(std::span<std::int64_t>(rate), {});
    auto th = Tensor::over(std::span<float>(h), state_shape);
    auto tc = Tensor::over(std::span<float>(c), state_shape);
    ASSERT_TRUE(in && sr && th && tc);
    const Tensor* inputs[] = {&*in, &*sr, &*th, &*tc};
    const std::string names[] = {"input", "sr", "h", "c"};
    auto out = session->run(names, inputs);
    ASSERT_TRUE(out) << out.error().chain_text();
    ASSERT_EQ(out->size(), 3u);
    EXPECT_EQ((*out)[1].shape(), (std::vector<std::int64_t>{2, 1, 64}));
    auto p = (*out)[0].floats();
    ASSERT_TRUE(p);
    EXPECT_GE((*p)[0], 0.0f);
    EXPECT_LE((*p)[0], 1.0f);

    // Asking for one output by name.
    const std::string only[] = {"cn"};
    auto cn = session->run(names, inputs, only);
    ASSERT_TRUE(cn);
    ASSERT_EQ(cn->size(), 1u);
    EXPECT_EQ((*cn)[0].element_count(), 128u);

    // Errors of the runtime come back as values.
    const std::string wrong[] = {"input", "sr", "h", "nope"};
    auto bad = session->run(wrong, inputs);
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().display().empty());
}

TEST(Onnx, BadInputsAreErrors)
{
    std::vector<float> three(3);
    const std::int64_t shape[] = {2, 2};
    auto t = Tensor::over(std::span<float>(three), shape);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().display(), "A tensor of 4 elements cannot hold 3 values");
    EXPECT_FALSE(Session::from_bytes(std::vector<std::uint8_t>{1, 2, 3}, SessionOptions{}));
    EXPECT_FALSE(Session::from_bytes({}, SessionOptions{}));
    EXPECT_FALSE(Session::from_file("/nonexistent.onnx", SessionOptions{}));
    // Integer tensors do not read as floats.
    std::vector<std::int64_t> ints{1};
    const std::int64_t one[] = {1};
    auto it = Tensor::over(std::span<std::int64_t>(ints), one);
    ASSERT_TRUE(it);
    EXPECT_FALSE(it->floats());
}

} // namespace
} // namespace dravel_onnx
