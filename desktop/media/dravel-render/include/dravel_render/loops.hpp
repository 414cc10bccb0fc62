#pragma once

// The two loops that drive a renderer from outside: the playback service's
// audio loop, which answers requests with bursts of audio blocks on the
// session's channel, and the export's loop, which pulls the whole timeline
// in time order. Each creates its renderer itself and runs on its owner's
// thread until it returns.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include <dravel_async/cancel.hpp>
#include <dravel_async/mailbox.hpp>
#include <dravel_error/error.hpp>
#include <dravel_render/renderer.hpp>

namespace dravel_render::loops {

struct AudioSampleMessage {
    std::uint32_t seek_id = 0;
    dravel_sample::AudioSampleHandle sample;
};
struct AudioEndMessage {
    std::uint32_t seek_id = 0;
};
using AudioChannelMessage = std::variant<AudioSampleMessage, AudioEndMessage>;

struct VideoSampleMessage {
    std::uint32_t seek_id = 0;
    std::shared_ptr<const void> metadata;
    dravel_sample::VideoSampleHandle sample;
};
struct VideoEndMessage {
    std::uint32_t seek_id = 0;
};
using VideoChannelMessage = std::variant<VideoSampleMessage, VideoEndMessage>;

namespace request {
struct SetTimeline {
    timeline::Timeline timeline;
};
struct RegisterVideoSource {
    dravel_async::Sender<VideoChannelMessage> frames;
    dravel_async::Sender<VideoChannelMessage> urgent;
};
struct RegisterAudioSource {
    dravel_async::Sender<AudioChannelMessage> blocks;
};
struct SetParameter {
    std::string key, value;
};
struct Seek {
    double time = 0;
    std::uint32_t seek_id = 0;
};
struct Request {
    double time = 0;
};
struct Terminate {};
} // namespace request

using RendererRequest = std::variant<request::SetTimeline, request::RegisterVideoSource, request::RegisterAudioSource,
                                     request::SetParameter, request::Seek, request::Request, request::Terminate>;

// Success on Terminate, a closed request channel or a consumer gone; the
// renderer's errors end it with that error.
dravel_error::Result<void> render_audio_loop(renderer::RendererConfig config,
                                             dravel_async::Receiver<RendererRequest> requests);

// Reads one timeline, then sends every frame and audio block in time order
// until the timeline is exhausted (success) or the token is cancelled
// (success, looked at before each item).
dravel_error::Result<void> render_loop(renderer::RendererConfig config,
                                       dravel_async::Sender<renderer::RenderOutput> output,
                                       dravel_async::Receiver<timeline::Timeline> timelines,
                                       dravel_async::CancellationToken cancel);

} // namespace dravel_render::loops
