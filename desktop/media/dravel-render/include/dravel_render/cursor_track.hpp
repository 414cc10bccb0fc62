#pragma once

// What the renderer asks of a recording's analysed cursor track. Times are
// seconds of the recording; positions are normalised 0 to 1 over the
// recorded picture. Each lookup takes the last entry at or before the time.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <dravel_error/error.hpp>

namespace dravel_render::cursor_track {

struct PressedSegment {
    double start = 0;
    double duration = 0;
};

class CursorTrack {
public:
    virtual ~CursorTrack() = default;
    virtual std::optional<std::pair<float, float>> smoothed_position_at(double t) const = 0;
    virtual std::optional<std::pair<float, float>> raw_position_at(double t) const = 0;
    // Shape 0 to 18; 19 when there is none.
    virtual std::uint8_t cursor_kind_at(double t) const = 0;
    virtual bool is_clicking_at(double t) const = 0;
    virtual std::vector<PressedSegment> pressed_segments() const = 0;
};

using Opener = std::function<dravel_error::Result<std::shared_ptr<const CursorTrack>>(const std::filesystem::path&)>;

// Tracks are read and analysed from their files unless another opener is
// installed here (tests and benchmarks put synthetic tracks in); an empty
// opener restores reading the files.
void set_opener(Opener opener);
dravel_error::Result<std::shared_ptr<const CursorTrack>> open(const std::filesystem::path& path);

} // namespace dravel_render::cursor_track
