#include <dravel_render/surface.hpp>

#include <dravel_error/fatal.hpp>
#include <dravel_log/log.hpp>
#include <fmt/format.h>

namespace dravel_render {

namespace {

constexpr std::string_view kTarget = "dravel_render::video::pipeline::surface";

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

} // namespace

std::span<const std::byte> bytes_of(const FrameBytes& bytes)
{
    return std::visit(Overloaded{
                          [](const std::vector<std::byte>& v) { return std::span<const std::byte>(v); },
                          [](const std::shared_ptr<const std::vector<std::byte>>& v) {
                              return v ? std::span<const std::byte>(*v) : std::span<const std::byte>();
                          },
                          [](const dravel_shared_pool::SharedBuffer& b) { return b.as_slice(); },
                      },
                      bytes);
}

std::span<std::byte> mutable_bytes_of(FrameBytes& bytes)
{
    return std::visit(Overloaded{
                          [](std::vector<std::byte>& v) { return std::span<std::byte>(v); },
                          [](std::shared_ptr<const std::vector<std::byte>>&) -> std::span<std::byte> {
                              dravel_error::fatal("Cannot get mutable slice from Arc");
                          },
                          [](dravel_shared_pool::SharedBuffer& b) { return b.as_mut_slice(); },
                      },
                      bytes);
}

RenderedFrameSample::RenderedFrameSample(FrameBytes bytes, std::uint32_t width, std::uint32_t height)
    : bytes_(std::move(bytes)), width_(width), height_(height)
{
}

dravel_sample::VideoSamplePlanes RenderedFrameSample::data_planes() const
{
    return {dravel_sample::VideoSampleFormat::BGRA, {{bytes_of(bytes_), width_ * 4}}};
}

std::optional<dravel_sample::VideoSampleShared> RenderedFrameSample::data_shared() const
{
    auto* pooled = std::get_if<dravel_shared_pool::SharedBuffer>(&bytes_);
    if (!pooled) return std::nullopt;
    return dravel_sample::VideoSampleShared{
        pooled->shared_ref(),
        {{0, static_cast<std::uint32_t>(pooled->as_slice().size()), width_ * 4}},
        dravel_sample::VideoSampleFormat::BGRA};
}

namespace video::pipeline::surface {

namespace {

class GlSurfaceManager final : public SurfaceManager {
public:
    GlSurfaceManager(std::unique_ptr<dravel_gl::Context> context, std::unique_ptr<dravel_gl::Canvas> canvas,
                     bool accelerated)
        : canvas_(std::move(canvas)), context_(std::move(context)), accelerated_(accelerated)
    {
    }
    ~GlSurfaceManager() override { canvas_.reset(); }

    dravel_gl::Canvas& canvas() override { return *canvas_; }
    bool accelerated() const override { return accelerated_; }

    dravel_error::Result<dravel_sample::VideoSampleHandle> read_frame(
        const std::optional<dravel_shared_pool::ProducerPool>& allocator) override
    {
        std::int64_t w = canvas_->width(), h = canvas_->height();
        std::int64_t size = w * h * 4;
        FrameBytes bytes;
        if (allocator) {
            auto buffer = allocator->allocate(static_cast<std::uint64_t>(size));
            if (!buffer) return dravel_error::fail(buffer.error());
            bytes = std::move(*buffer);
        } else {
            bytes = std::vector<std::byte>(static_cast<std::size_t>(size));
        }
        auto out = mutable_bytes_of(bytes);
        if (static_cast<std::int64_t>(out.size()) < size) return dravel_error::fail("Unable to read pixels from image");
        auto read = canvas_->read_bgra(out);
        if (!read) return dravel_error::fail(read.error());
        return std::make_shared<const RenderedFrameSample>(std::move(bytes), static_cast<std::uint32_t>(w),
                                                           static_cast<std::uint32_t>(h));
    }

private:
    std::unique_ptr<dravel_gl::Canvas> canvas_;
    std::unique_ptr<dravel_gl::Context> context_;
    bool accelerated_;
};

} // namespace

dravel_error::Result<std::unique_ptr<SurfaceManager>> create_gpu(std::int32_t width, std::int32_t height)
{
    auto context = dravel_gl::Context::hardware();
    if (!context) return dravel_error::fail(context.error());
    auto canvas = dravel_gl::Canvas::create(**context, width, height);
    if (!canvas) return dravel_error::fail(canvas.error());
    return std::unique_ptr<SurfaceManager>(
        std::make_unique<GlSurfaceManager>(std::move(*context), std::move(*canvas), true));
}

dravel_error::Result<std::unique_ptr<SurfaceManager>> create_cpu(std::int32_t width, std::int32_t height)
{
    std::string text = fmt::format("Unable to create raster surface with dimensions {}x{}", width, height);
    if (width <= 0 || height <= 0) return dravel_error::fail(text);
    auto context = dravel_gl::Context::software();
    if (!context) return dravel_error::fail(context.error().context(text));
    auto canvas = dravel_gl::Canvas::create(**context, width, height);
    if (!canvas) return dravel_error::fail(canvas.error().context(text));
    return std::unique_ptr<SurfaceManager>(
        std::make_unique<GlSurfaceManager>(std::move(*context), std::move(*canvas), false));
}

dravel_error::Result<std::unique_ptr<SurfaceManager>> SurfaceManager::create(std::int32_t width, std::int32_t height)
{
    auto gpu = create_gpu(width, height);
    if (gpu) {
        DRAVEL_INFO(kTarget, "using accelerated GPU surface manager");
        return gpu;
    }
    DRAVEL_ERROR(kTarget, "failed to initialize gpu surface manager: {}", gpu.error().detailed());
    DRAVEL_WARN(kTarget, "falling back to cpu surface manager, this will result in slow rendering");
    return create_cpu(width, height);
}

} // namespace video::pipeline::surface

} // namespace dravel_render
