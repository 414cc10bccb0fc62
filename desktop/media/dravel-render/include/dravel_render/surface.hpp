#pragma once

// The drawing target of a video pipeline and the read-back of each frame.
// The GPU manager draws on the first hardware device; when that cannot be set
// up the CPU manager draws with Mesa's CPU rasteriser. Both read the frame
// back as BGRA premultiplied rows into a buffer of the allocator (a shared
// memory pool) or into a buffer of its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_gl/gl.hpp>
#include <dravel_sample/sample.hpp>
#include <dravel_shared_pool/pool.hpp>

namespace dravel_render {

// Storage of a rendered frame's pixels or an audio block's values.
using FrameBytes = std::variant<std::vector<std::byte>,                       // Owned
                                std::shared_ptr<const std::vector<std::byte>>,  // Counted
                                dravel_shared_pool::SharedBuffer>;              // Pooled

std::span<const std::byte> bytes_of(const FrameBytes& bytes);
// Writable bytes of Owned and Pooled storage; Counted storage is read-only.
std::span<std::byte> mutable_bytes_of(FrameBytes& bytes);

// A drawn frame: one BGRA plane, time zero until the pipeline re-times it.
class RenderedFrameSample final : public dravel_sample::VideoSample {
public:
    RenderedFrameSample(FrameBytes bytes, std::uint32_t width, std::uint32_t height);
    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    dravel_sample::Time time() const override { return {0, 1'000'000'000}; }
    dravel_sample::VideoSamplePlanes data_planes() const override;
    std::optional<dravel_sample::VideoSampleShared> data_shared() const override;

private:
    FrameBytes bytes_;
    std::uint32_t width_, height_;
};

namespace video::pipeline::surface {

class SurfaceManager {
public:
    virtual ~SurfaceManager() = default;
    // The same canvas for every frame of the pipeline.
    virtual dravel_gl::Canvas& canvas() = 0;
    virtual dravel_error::Result<dravel_sample::VideoSampleHandle> read_frame(
        const std::optional<dravel_shared_pool::ProducerPool>& allocator) = 0;
    virtual bool accelerated() const = 0;

    // The GPU manager, or after logging its failure the CPU manager.
    static dravel_error::Result<std::unique_ptr<SurfaceManager>> create(std::int32_t width, std::int32_t height);
};

dravel_error::Result<std::unique_ptr<SurfaceManager>> create_gpu(std::int32_t width, std::int32_t height);
dravel_error::Result<std::unique_ptr<SurfaceManager>> create_cpu(std::int32_t width, std::int32_t height);

} // namespace video::pipeline::surface

} // namespace dravel_render
