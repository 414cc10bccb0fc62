#include "dravel_audio_filter/buffer.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include <dravel_log/log.hpp>

namespace dravel_audio_filter {

namespace {
constexpr const char* kTarget = "dravel_audio_filter::buffer";
}

FilterBuffer::FilterBuffer(std::unique_ptr<AudioSource> source) : source_(std::move(source)) {}

ReadResult FilterBuffer::read(std::size_t frames, std::size_t channels, std::span<float> destination)
{
    const std::size_t wanted = frames * channels;
    if (wanted > destination.size()) {
        return dravel_error::fail(fmt::format("Buffer is too small. Requested {} samples, but buffer only has size {}",
                                              wanted, destination.size()));
    }
    if (ended_) return AudioRead::end_of_stream();

    std::size_t taken = 0;
    std::optional<std::int64_t> position;
    if (has_block_ && block_frames_ > consumed_) {
        const std::size_t left = block_frames_ - consumed_;
        const std::int64_t at = block_position_ + static_cast<std::int64_t>(consumed_);
        const float* from = block_.data() + consumed_ * channels;
        if (left >= frames) {
            std::copy_n(from, frames * channels, destination.data());
            consumed_ += frames;
            return AudioRead::data(at, frames);
        }
        std::copy_n(from, left * channels, destination.data());
        taken = left;
        position = at;
        consumed_ = block_frames_;
    }

    while (taken < frames) {
        has_block_ = false;
        block_.fill(0.0f);
        auto got = source_->read(channels, std::span<float>(block_.data(), block_.size()));
        if (!got) return dravel_error::Unexpected(std::move(got.error()));
        if (got->is_end()) {
            ended_ = true;
            if (taken > 0) return AudioRead::data(*position, taken);
            return AudioRead::end_of_stream();
        }
        const std::int64_t p = got->position;
        // A misbehaving source may claim more than the block holds.
        const std::size_t m = std::min(got->frames, block_.size() / channels);
        if (taken > 0 && *position + static_cast<std::int64_t>(taken) != p) {
            DRAVEL_WARN(kTarget, "Buffered audio is not contiguous. Expected {} but got {}",
                        *position + static_cast<std::int64_t>(taken), p);
        }
        has_block_ = true;
        block_position_ = p;
        block_frames_ = m;
        consumed_ = 0;
        if (!position) position = p;
        const std::size_t need = frames - taken;
        if (m >= need) {
            std::copy_n(block_.data(), need * channels, destination.data() + taken * channels);
            consumed_ = need;
            return AudioRead::data(*position, frames);
        }
        std::copy_n(block_.data(), m * channels, destination.data() + taken * channels);
        consumed_ = m;
        taken += m;
    }
    return AudioRead::data(position.value_or(0), taken);
}

dravel_error::Result<void> FilterBuffer::seek(std::int64_t target)
{
    auto r = source_->seek(target);
    if (!r) return r;
    has_block_ = false;
    block_frames_ = 0;
    consumed_ = 0;
    ended_ = false;
    return {};
}

} // namespace dravel_audio_filter
