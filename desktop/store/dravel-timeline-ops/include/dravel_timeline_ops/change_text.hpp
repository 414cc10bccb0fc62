#pragma once

#include <string>
#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_interval_utils/interval.hpp>
#include <dravel_store/generated/state.hpp>

namespace dravel_store::store::project::media::transcription {

inline constexpr std::string_view kNoInjectionPoint = "Unable to find transcription injection point";

// Replaces the tokens lying wholly inside [start, end] (ticks of the media's
// own time) by the words of `new_text`, placed where the first of them stood.
dravel_error::Result<std::vector<TranscriptionSegment>> change_text(std::string new_text,
                                                                    const Transcription& transcription,
                                                                    dravel_interval_utils::Tick start,
                                                                    dravel_interval_utils::Tick end);

} // namespace dravel_store::store::project::media::transcription
