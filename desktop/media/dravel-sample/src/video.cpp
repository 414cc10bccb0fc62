#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include <dravel_error/fatal.hpp>
#include <dravel_log/log.hpp>

#include "dravel_sample/sample.hpp"

namespace dravel_sample {

using dravel_error::Result;
using dravel_shared_pool::SharedBuffer;
using dravel_shared_pool::SharedBufferView;

std::string_view debug_text(VideoSampleFormat format)
{
    switch (format) {
    case VideoSampleFormat::BGRA: return "BGRA";
    case VideoSampleFormat::RGBA: return "RGBA";
    case VideoSampleFormat::NV12: return "NV12";
    }
    return "?";
}

std::string VideoSamplePlane::debug_text() const
{
    return fmt::format("VideoSamplePlane {{ data.len(): {}, bytes_per_row: {} }}", data.size(), bytes_per_row);
}

VideoSamplePlanes VideoSampleData::planes() const { return sample_->data_planes(); }
std::optional<VideoSampleShared> VideoSampleData::shared() const { return sample_->data_shared(); }

std::string VideoSample::print_text() const
{
    const auto planes = data_planes();
    std::string list;
    for (const auto& p : planes.planes) {
        if (!list.empty()) list += ", ";
        list += p.debug_text();
    }
    return fmt::format("VideoSample: width={}, height={}, time={}, format={}, planes=[{}]", width(), height(),
                       time().debug_text(), dravel_sample::debug_text(planes.format), list);
}

void VideoSample::print() const { std::printf("%s\n", print_text().c_str()); }

MemoryVideoSample::MemoryVideoSample(std::uint32_t width, std::uint32_t height, Time time, VideoSampleFormat format,
                                     std::vector<VideoSamplePacketOwnedDataPlane> planes)
    : width_(width), height_(height), time_(time), format_(format), planes_(std::move(planes))
{
}

VideoSamplePlanes MemoryVideoSample::data_planes() const
{
    VideoSamplePlanes out{format_, {}};
    for (const auto& p : planes_) out.planes.push_back({p.data, p.bytes_per_row});
    return out;
}

namespace {

// A frame that arrived in a packet: owned bytes, or a view of a shared buffer.
class PacketVideoSample final : public VideoSample {
public:
    PacketVideoSample(VideoSamplePacket packet, std::optional<SharedBufferView> view)
        : packet_(std::move(packet)), view_(std::move(view))
    {
        const bool shared = std::holds_alternative<VideoSamplePacketShared>(packet_.data);
        if (shared != view_.has_value()) dravel_error::fatal("Unexpected data type");
    }
    std::uint32_t width() const override { return packet_.width; }
    std::uint32_t height() const override { return packet_.height; }
    Time time() const override { return packet_.time; }

    VideoSamplePlanes data_planes() const override
    {
        if (const auto* owned = std::get_if<VideoSamplePacketOwned>(&packet_.data)) {
            VideoSamplePlanes out{owned->format, {}};
            for (const auto& p : owned->planes) out.planes.push_back({p.data, p.bytes_per_row});
            return out;
        }
        const auto& shared = std::get<VideoSamplePacketShared>(packet_.data);
        const auto bytes = view_->as_slice();
        VideoSamplePlanes out{shared.format, {}};
        for (const auto& p : shared.planes) out.planes.push_back({bytes.subspan(p.offset, p.size), p.bytes_per_row});
        return out;
    }

    std::optional<VideoSampleShared> data_shared() const override
    {
        const auto* shared = std::get_if<VideoSamplePacketShared>(&packet_.data);
        if (!shared) return std::nullopt;
        return VideoSampleShared{view_->shared_ref(), shared->planes, shared->format};
    }

private:
    VideoSamplePacket packet_;
    std::optional<SharedBufferView> view_;
};

// A frame copied into a pooled buffer by copy_to_shared; holds the buffer.
class SharedVideoSample final : public VideoSample {
public:
    SharedVideoSample(SharedBuffer buffer, std::vector<VideoSamplePacketSharedDataPlane> planes, std::uint32_t width,
                      std::uint32_t height, Time time, VideoSampleFormat format)
        : buffer_(std::move(buffer)), planes_(std::move(planes)), width_(width), height_(height), time_(time),
          format_(format)
    {
    }
    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    Time time() const override { return time_; }
    VideoSamplePlanes data_planes() const override
    {
        const auto bytes = buffer_.as_slice();
        VideoSamplePlanes out{format_, {}};
        for (const auto& p : planes_) out.planes.push_back({bytes.subspan(p.offset, p.size), p.bytes_per_row});
        return out;
    }
    std::optional<VideoSampleShared> data_shared() const override
    {
        return VideoSampleShared{buffer_.shared_ref(), planes_, format_};
    }

private:
    SharedBuffer buffer_;
    std::vector<VideoSamplePacketSharedDataPlane> planes_;
    std::uint32_t width_, height_;
    Time time_;
    VideoSampleFormat format_;
};

class RetimedVideoSample final : public VideoSample {
public:
    RetimedVideoSample(VideoSampleHandle inner, Time time) : inner_(std::move(inner)), time_(time) {}
    std::uint32_t width() const override { return inner_->width(); }
    std::uint32_t height() const override { return inner_->height(); }
    Time time() const override { return time_; }
    VideoSamplePlanes data_planes() const override { return inner_->data_planes(); }
    std::optional<VideoSampleShared> data_shared() const override { return inner_->data_shared(); }

private:
    VideoSampleHandle inner_;
    Time time_;
};

// A peer's plane table must stay inside the buffer it names.
Result<void> check_planes(const std::vector<VideoSamplePacketSharedDataPlane>& planes, std::uint64_t available)
{
    for (std::size_t i = 0; i < planes.size(); ++i) {
        const std::uint64_t end = static_cast<std::uint64_t>(planes[i].offset) + planes[i].size;
        if (end > available) {
            return dravel_error::fail(fmt::format("Shared plane {} ends at byte {}, beyond the buffer's {} bytes", i,
                                                  end, available));
        }
    }
    return {};
}

} // namespace

VideoSamplePacket VideoSamplePacket::from_sample(const VideoSample& sample)
{
    VideoSamplePacket packet;
    packet.width = sample.width();
    packet.height = sample.height();
    packet.time = sample.time();
    const auto data = sample.data();
    if (auto shared = data.shared()) {
        packet.data = VideoSamplePacketShared{shared->format, shared->shared_ref, shared->planes};
        return packet;
    }
    const auto planes = data.planes();
    VideoSamplePacketOwned owned{planes.format, {}};
    for (const auto& p : planes.planes) {
        owned.planes.push_back({std::vector<std::byte>(p.data.begin(), p.data.end()), p.bytes_per_row});
    }
    packet.data = std::move(owned);
    return packet;
}

Result<VideoSampleHandle> VideoSamplePacket::into_sample(const dravel_shared_pool::ConsumerPool& pool) &&
{
    if (auto* shared = std::get_if<VideoSamplePacketShared>(&data)) {
        auto view = pool.get(shared->shared_ref);
        if (!view) return dravel_error::fail(view.error());
        if (!*view) return dravel_error::fail("Shared buffer not found");
        if (auto ok = check_planes(shared->planes, (*view)->as_slice().size()); !ok) {
            return dravel_error::fail(ok.error());
        }
        return VideoSampleHandle(std::make_shared<PacketVideoSample>(std::move(*this), std::move(**view)));
    }
    DRAVEL_WARN("dravel_sample::video::serialization", "Using inefficient owned data deserialization");
    return VideoSampleHandle(std::make_shared<PacketVideoSample>(std::move(*this), std::nullopt));
}

Result<VideoSampleHandle> copy_to_shared(VideoSampleHandle sample, const dravel_shared_pool::ProducerPool& pool)
{
    if (sample->data().shared()) return sample;
    const auto planes = sample->data().planes();
    std::uint64_t total = 0;
    for (const auto& p : planes.planes) total += p.data.size();
    auto buffer = pool.allocate(total);
    if (!buffer) return dravel_error::fail(buffer.error());
    auto out = buffer->as_mut_slice();
    std::vector<VideoSamplePacketSharedDataPlane> recorded;
    std::uint64_t offset = 0;
    for (const auto& p : planes.planes) {
        std::memcpy(out.data() + offset, p.data.data(), p.data.size());
        recorded.push_back({static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(p.data.size()),
                            p.bytes_per_row});
        offset += p.data.size();
    }
    auto shared = std::make_shared<SharedVideoSample>(std::move(*buffer), std::move(recorded), sample->width(),
                                                      sample->height(), sample->time(), planes.format);
    return VideoSampleHandle(std::move(shared));
}

VideoSampleHandle with_time(VideoSampleHandle sample, Time time)
{
    return std::make_shared<RetimedVideoSample>(std::move(sample), time);
}

} // namespace dravel_sample
