#pragma once

// Conversions between the store's values and their persisted forms. Loading
// never fails; saving writes every older layout member as null.

#include <dravel_store/store.hpp>

#include "dravel_store_persistence/generated/persisted.hpp"

namespace dravel_store_persistence::project::mappings {

PersistedRenderTarget to_persisted(const dravel_store::RenderTarget& v);
dravel_store::RenderTarget from_persisted(const PersistedRenderTarget& v);

PersistedRgbColor to_persisted(const dravel_store::RgbColor& v);
dravel_store::RgbColor from_persisted(const PersistedRgbColor& v);
PersistedBackgroundKind to_persisted(const dravel_store::BackgroundKind& v);
dravel_store::BackgroundKind from_persisted(const PersistedBackgroundKind& v);
PersistedProjectBackground to_persisted(const dravel_store::ProjectBackground& v);
dravel_store::ProjectBackground from_persisted(const PersistedProjectBackground& v);

PersistedSourceKind to_persisted(const dravel_store::SourceKind& v);
dravel_store::SourceKind from_persisted(const PersistedSourceKind& v);
PersistedSourceConfiguration to_persisted(const dravel_store::SourceConfiguration& v);
dravel_store::SourceConfiguration source_configuration_from_persisted(const PersistedSourceConfiguration& v);
PersistedLatestProjectSourceConfig to_persisted(const dravel_store::LatestProjectSourceConfig& v);
dravel_store::LatestProjectSourceConfig from_persisted(const PersistedLatestProjectSourceConfig& v);

PersistedMediaKind to_persisted(dravel_store::MediaKind v);
dravel_store::MediaKind from_persisted(PersistedMediaKind v);
PersistedMediaStatus to_persisted(const dravel_store::MediaStatus& v);
dravel_store::MediaStatus from_persisted(const PersistedMediaStatus& v);
PersistedTranscriptionStatus to_persisted(const dravel_store::TranscriptionStatus& v);
dravel_store::TranscriptionStatus transcription_status_from_persisted(const PersistedTranscriptionStatus& v);

PersistedLayoutKind to_persisted(const dravel_store::LayoutKind& v);
dravel_store::LayoutKind from_persisted(const PersistedLayoutKind& v);
dravel_store::CustomLayoutSource custom_layout_source_from_persisted(const PersistedCustomLayoutSource& v);
PersistedSceneTimelineSegmentKind to_persisted(const dravel_store::SceneTimelineSegmentKind& v);
dravel_store::SceneTimelineSegmentKind segment_kind_from_persisted(const PersistedSceneTimelineSegmentKind& v);

PersistedPlaybackQuality to_persisted(dravel_store::PlaybackQuality v);
dravel_store::PlaybackQuality from_persisted(PersistedPlaybackQuality v);
// Four encoder kinds fold into the store's two.
PersistedVideoEncoderKind to_persisted(dravel_store::VideoEncoderKind v);
dravel_store::VideoEncoderKind from_persisted(PersistedVideoEncoderKind v);
PersistedCountdownSound to_persisted(dravel_store::CountdownSound v);
dravel_store::CountdownSound from_persisted(PersistedCountdownSound v);

} // namespace dravel_store_persistence::project::mappings
