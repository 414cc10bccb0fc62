#pragma once

// Small operations on store values shared by the reducers and the renderers.

#include <cstdint>
#include <optional>
#include <string>

#include <dravel_store/store.hpp>

namespace dravel_store::store::project::utils::scene_names {

// "Camera:<i>", "Screen:<i>" or "Unknown:<i>": the key of a video layer of a layout.
std::string source_label(const LayoutSource& source);
// "Microphone:<i>" or "Unknown:<i>": the key of an audio track.
std::string audio_source_label(const std::optional<AudioContentKind>& content_kind, std::uint32_t index);

} // namespace dravel_store::store::project::utils::scene_names

namespace dravel_store {

// Applies a layout change of the editor to one segment's kind (the caller's
// own copy); kinds other than Layout stay as they are.
void apply_to_segment_kind(const LayoutUpdate& update, SceneTimelineSegmentKind& kind);

} // namespace dravel_store
