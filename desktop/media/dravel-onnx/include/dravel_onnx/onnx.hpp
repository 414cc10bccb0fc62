#pragma once

// ONNX Runtime behind one small module: a session from a model file or bytes,
// tensors over caller memory or owned by the runtime, and run. The runtime's
// shared library is loaded on first use and its version checked; nothing of
// its interface appears outside this component.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <dravel_error/error.hpp>

namespace dravel_onnx {

namespace detail {
struct Value;
struct SessionHandle;
} // namespace detail

enum class ElementType : int { Undefined = 0, Float = 1, Int64 = 7, Other = -1 };

// Loads the runtime (once per process) and checks that it is the version we
// were written against. Every other call does this first.
dravel_error::Result<void> ensure_loaded();
// The loaded runtime's version text.
std::string runtime_version();

// A tensor value. Made over caller memory (which must outlive it and is read
// or written in place by runs), or handed out by a run (owned by the value).
class Tensor {
public:
    static dravel_error::Result<Tensor> over(std::span<float> data, std::span<const std::int64_t> shape);
    static dravel_error::Result<Tensor> over(std::span<std::int64_t> data, std::span<const std::int64_t> shape);

    Tensor(Tensor&&) noexcept;
    Tensor& operator=(Tensor&&) noexcept;
    ~Tensor();

    ElementType element_type() const;
    const std::vector<std::int64_t>& shape() const;
    std::size_t element_count() const;
    // The data as floats; an error when the element type is not float.
    dravel_error::Result<std::span<const float>> floats() const;

private:
    friend class Session;
    explicit Tensor(std::unique_ptr<detail::Value> value);
    std::unique_ptr<detail::Value> value_;
};

struct SessionOptions {
    int intra_op_threads = 1;
    int inter_op_threads = 1;
    // 99: every graph optimisation.
    int optimization_level = 99;
};

// A loaded model. Runs may happen from one thread at a time per session
// (the runtime allows more; our callers keep per-stream state anyway).
class Session {
public:
    static dravel_error::Result<Session> from_file(const std::filesystem::path& path, const SessionOptions& options);
    static dravel_error::Result<Session> from_bytes(std::span<const std::uint8_t> bytes, const SessionOptions& options);

    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    ~Session();

    const std::vector<std::string>& input_names() const;
    const std::vector<std::string>& output_names() const;
    // Declared input shapes, -1 for a symbolic or unknown dimension (empty
    // for an input that is not a tensor).
    const std::vector<std::vector<std::int64_t>>& input_shapes() const;

    // Runs with the given inputs (by name, in order) and returns the outputs
    // asked for, in order (all of the model's outputs when none are named).
    dravel_error::Result<std::vector<Tensor>> run(std::span<const std::string> input_names,
                                                  std::span<const Tensor* const> inputs,
                                                  std::span<const std::string> output_names = {});

private:
    explicit Session(std::shared_ptr<detail::SessionHandle> handle);
    std::shared_ptr<detail::SessionHandle> handle_;
};

} // namespace dravel_onnx
