#include <dravel_render/loops.hpp>

#include <chrono>
#include <optional>

#include <dravel_log/log.hpp>

#include "text.hpp"

namespace dravel_render::loops {

namespace {

constexpr std::string_view kPlaybackTarget = "dravel::service::services::playback::render";
constexpr std::string_view kExportTarget = "dravel::tasks::export_video";
constexpr auto kBurst = std::chrono::milliseconds(8);

double seconds_of(const dravel_sample::AudioSample& s)
{
    auto t = s.time();
    return static_cast<double>(t.value) / static_cast<double>(t.timescale);
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

} // namespace

dravel_error::Result<void> render_audio_loop(renderer::RendererConfig config,
                                             dravel_async::Receiver<RendererRequest> requests)
{
    auto created = renderer::Renderer::create(std::move(config));
    if (!created) return dravel_error::fail(created.error());
    renderer::Renderer& r = **created;
    std::optional<dravel_async::Sender<AudioChannelMessage>> sink;
    std::uint32_t seek_id = 0;
    double min_time = 0;
    // A block rendered when the consumer's channel had no room: it goes
    // first on the next request of the same seek generation.
    std::optional<AudioSampleMessage> pending;

    enum class Step { Wait, Stop };
    auto serve = [&]() -> dravel_error::Result<Step> {
        if (!sink) {
            DRAVEL_WARN(kPlaybackTarget, "No audio source registered, ignoring render request");
            return Step::Wait;
        }
        auto started = std::chrono::steady_clock::now();
        auto gone = [&] {
            DRAVEL_INFO(kPlaybackTarget, "Audio source channel closed, terminating renderer");
            return Step::Stop;
        };
        if (pending) {
            if (!sink->send_blocking(std::move(*pending))) return gone();
            pending.reset();
        }
        while (true) {
            auto block = r.render_audio();
            if (!block) return dravel_error::fail(block.error());
            if (!*block) {
                if (!sink->send_blocking(AudioEndMessage{seek_id})) return gone();
                return Step::Wait;
            }
            double t = seconds_of(**block);
            if (t < min_time) {
                DRAVEL_DEBUG(kPlaybackTarget, "Skipping audio sample with time {}", detail::seconds_text(t));
            } else {
                auto sent = sink->try_send(AudioSampleMessage{seek_id, std::move(*block)});
                if (!sent) {
                    if (sent.error().is_closed()) return gone();
                    // Full: the burst ends here; the block waits for the next request.
                    pending = std::get<AudioSampleMessage>(std::move(sent.error().value));
                    return Step::Wait;
                }
            }
            if (std::chrono::steady_clock::now() - started > kBurst) return Step::Wait;
        }
    };

    while (true) {
        auto next = requests.recv_blocking();
        if (!next) {
            DRAVEL_DEBUG(kPlaybackTarget, "Audio renderer request channel closed, terminating renderer");
            return {};
        }
        bool serve_now = false;
        bool stop = false;
        std::visit(Overloaded{
                       [&](request::SetTimeline& m) { r.set_timeline(std::move(m.timeline)); },
                       [&](request::RegisterVideoSource&) {
                           DRAVEL_WARN(kPlaybackTarget,
                                       "Video source registration request received in audio renderer, ignoring");
                       },
                       [&](request::RegisterAudioSource& m) {
                           if (sink)
                               DRAVEL_WARN(kPlaybackTarget, "Audio source already registered, ignoring new registration");
                           else
                               sink = std::move(m.blocks);
                       },
                       [&](request::SetParameter&) {},
                       [&](request::Seek& m) {
                           if (m.seek_id == seek_id) return;
                           r.seek(m.time);
                           seek_id = m.seek_id;
                           pending.reset();
                           min_time = m.time;
                           serve_now = true;
                       },
                       [&](request::Request& m) {
                           min_time = m.time;
                           serve_now = true;
                       },
                       [&](request::Terminate&) {
                           DRAVEL_DEBUG(kPlaybackTarget, "Renderer termination request received, terminating renderer");
                           stop = true;
                       },
                   },
                   *next);
        if (stop) return {};
        if (!serve_now) continue;
        auto step = serve();
        if (!step) return dravel_error::fail(step.error());
        if (*step == Step::Stop) return {};
    }
}

dravel_error::Result<void> render_loop(renderer::RendererConfig config,
                                       dravel_async::Sender<renderer::RenderOutput> output,
                                       dravel_async::Receiver<timeline::Timeline> timelines,
                                       dravel_async::CancellationToken cancel)
{
    auto created = renderer::Renderer::create(std::move(config));
    if (!created) return dravel_error::fail(created.error());
    renderer::Renderer& r = **created;
    auto timeline = timelines.recv_blocking();
    if (!timeline) {
        DRAVEL_ERROR(kExportTarget, "Failed to receive timeline, terminating renderer");
        return {};
    }
    r.set_timeline(std::move(*timeline));
    while (true) {
        if (cancel.is_cancelled()) {
            DRAVEL_DEBUG(kExportTarget, "Renderer termination signal received, terminating renderer");
            return {};
        }
        auto next = r.render_next();
        if (!next) return dravel_error::fail(next.error());
        if (!*next) return {};
        if (!output.send_blocking(std::move(**next)))
            return dravel_error::fail("failed to send value on channel: channel closed");
    }
}

} // namespace dravel_render::loops
