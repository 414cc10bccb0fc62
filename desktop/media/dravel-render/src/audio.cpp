#include <dravel_render/audio.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <dravel_audio_filter_volume/volume.hpp>
#include <dravel_decode/decoder.hpp>
#include <dravel_error/fatal.hpp>
#include <dravel_log/log.hpp>

namespace dravel_render::audio {

namespace {

namespace rtl = dravel_render::timeline;

constexpr std::string_view kSourceTarget = "dravel_render::audio::pipeline::source::audio";
constexpr std::string_view kManagerTarget = "dravel_render::audio::pipeline::source::manager";
constexpr std::size_t kCacheLimit = 10;
constexpr double kFade = 0.02;

// f64 to i64, truncated toward zero; NaN gives 0, the ends saturate.
std::int64_t to_i64(double v)
{
    if (std::isnan(v)) return 0;
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

class DecoderSource final : public dravel_audio_filter::AudioSource {
public:
    DecoderSource(std::unique_ptr<dravel_decode::Decoder> decoder, std::uint32_t rate)
        : decoder_(std::move(decoder)), rate_(rate)
    {
    }
    dravel_error::Result<void> seek(std::int64_t sample_time) override
    {
        return decoder_->seek(static_cast<double>(sample_time) / static_cast<double>(rate_));
    }
    dravel_audio_filter::ReadResult read(std::size_t channels, std::span<float> buffer) override
    {
        while (true) {
            auto next = decoder_->next_sample();
            if (!next) return dravel_error::fail(next.error());
            if (std::holds_alternative<dravel_decode::End>(*next)) return AudioRead::end_of_stream();
            auto* audio = std::get_if<dravel_sample::AudioSampleHandle>(&*next);
            if (!audio) continue;
            auto t = (*audio)->time();
            if (t.timescale != static_cast<std::int32_t>(rate_))
                return dravel_error::fail(fmt::format("Received sample with unexpected timescale. Received: {}, expected: {}",
                                                      t.timescale, rate_));
            auto values = (*audio)->data().contents();
            if (values.size() > buffer.size()) return dravel_error::fail("Sample is larger than buffer");
            std::copy(values.begin(), values.end(), buffer.begin());
            return AudioRead::data(t.value, values.size() / channels);
        }
    }

private:
    std::unique_ptr<dravel_decode::Decoder> decoder_;
    std::uint32_t rate_;
};

bool same_filters(const rtl::AudioFilters& a, const rtl::AudioFilters& b)
{
    return a.volume == b.volume && a.noise_cancelling_strength == b.noise_cancelling_strength &&
           a.noise_cancelling_mode == b.noise_cancelling_mode;
}

} // namespace

// ---- frames ------------------------------------------------------------------

dravel_error::Result<AudioFrame> AudioFrame::create(std::uint64_t sample_count, std::uint32_t channels,
                                                    const std::optional<dravel_shared_pool::ProducerPool>& allocator)
{
    AudioFrame f;
    f.sample_count_ = sample_count;
    f.channels_ = channels;
    std::uint64_t bytes = sample_count * channels * sizeof(float);
    if (allocator && bytes > 0) {
        auto buffer = allocator->allocate(bytes);
        if (!buffer) return dravel_error::fail(buffer.error());
        f.data_ = std::move(*buffer);
        auto out = mutable_bytes_of(f.data_);
        std::memset(out.data(), 0, out.size());
    } else {
        f.data_ = std::vector<std::byte>(bytes);
    }
    return f;
}

dravel_sample::AudioSampleChannelLayout AudioFrame::channel_layout() const
{
    if (channels_ == 1) return dravel_sample::AudioSampleChannelLayout::mono();
    if (channels_ == 2) return dravel_sample::AudioSampleChannelLayout::stereo();
    dravel_error::fatal("Unsupported channel count");
}

std::span<const float> AudioFrame::data_contents() const
{
    auto b = bytes_of(data_);
    return {reinterpret_cast<const float*>(b.data()), b.size() / sizeof(float)};
}

std::span<float> AudioFrame::values()
{
    auto b = mutable_bytes_of(data_);
    return {reinterpret_cast<float*>(b.data()), b.size() / sizeof(float)};
}

std::optional<dravel_sample::SharedBufferRef> AudioFrame::data_shared_ref() const
{
    if (auto* pooled = std::get_if<dravel_shared_pool::SharedBuffer>(&data_)) return pooled->shared_ref();
    return std::nullopt;
}

std::uint64_t AudioFrame::stored_samples() const { return data_contents().size() / channels_; }

dravel_error::Result<void> AudioFrame::copy_from(const AudioFrame& source, std::uint64_t offset, std::uint64_t count)
{
    if (channels_ != source.channels_) return dravel_error::fail("Cannot copy audio frames with different channel counts");
    if (offset + count > stored_samples())
        return dravel_error::fail("Cannot copy audio frame that exceeds the destination frame");
    if (count > source.stored_samples())
        return dravel_error::fail(fmt::format("Cannot copy audio frame that exceeds the source frame: self {} - other: {}",
                                              count, source.stored_samples()));
    auto from = source.data_contents();
    auto to = values();
    std::copy_n(from.begin(), count * channels_, to.begin() + static_cast<std::ptrdiff_t>(offset * channels_));
    return {};
}

dravel_error::Result<void> AudioFrame::add(const AudioFrame& other)
{
    if (channels_ != other.channels_)
        return dravel_error::fail(fmt::format("Cannot add audio frames with different channel counts. Self {} other {}",
                                              channels_, other.channels_));
    if (sample_count_ != other.sample_count_)
        return dravel_error::fail(fmt::format("Cannot add audio frames with different sample counts. Self {} other {}",
                                              sample_count_, other.sample_count_));
    auto to = values();
    auto from = other.data_contents();
    for (std::size_t i = 0; i < to.size() && i < from.size(); ++i) to[i] += from[i];
    return {};
}

// ---- graph -------------------------------------------------------------------

DecoderFactory ffmpeg_decoder_factory()
{
    return [](const std::filesystem::path& path, std::uint32_t rate,
              std::uint32_t channels) -> dravel_error::Result<std::unique_ptr<dravel_decode::Decoder>> {
        dravel_decode::DecoderOptions options;
        options.path = path;
        options.audio.sample_rate = rate;
        options.audio.channel_layout = channels == 2 ? dravel_sample::AudioSampleChannelLayout::stereo()
                                                     : dravel_sample::AudioSampleChannelLayout::mono();
        options.audio_only = true;
        return dravel_decode::create_decoder(std::move(options));
    };
}

dravel_error::Result<std::unique_ptr<AudioGraph>> AudioGraph::create(const std::filesystem::path& path,
                                                                     std::uint32_t sample_rate, std::uint32_t channels,
                                                                     const NoiseCancellingModels& models,
                                                                     bool prefer_speed, const DecoderFactory& factory)
{
    if (sample_rate != 48000)
        return dravel_error::fail(
            "AudioGraph only supports 48kHz sample rate, because the noise removal filter currently only supports 48kHz");
    auto decoder = factory(path, sample_rate, channels);
    if (!decoder) return dravel_error::fail(decoder.error());
    std::unique_ptr<AudioGraph> g(new AudioGraph());
    auto noise = models.create_filter(std::make_unique<DecoderSource>(std::move(*decoder), sample_rate));
    g->noise_ = noise.get();
    auto volume = std::make_unique<dravel_audio_filter_volume::VolumeFilter>(std::move(noise));
    g->volume_ = volume.get();
    g->output_ = std::move(volume);
    g->channels_ = channels;
    g->prefer_speed_ = prefer_speed;
    return g;
}

AudioGraph::~AudioGraph() = default;

dravel_error::Result<void> AudioGraph::seek(std::int64_t sample_time, const rtl::AudioFilters& filters)
{
    // A NaN never equals what was applied, so it is applied again.
    if (!volume_applied_ || !(*volume_applied_ == filters.volume)) {
        volume_applied_ = filters.volume;
        volume_->set_volume(filters.volume);
    }
    if (!strength_applied_ || !(*strength_applied_ == filters.noise_cancelling_strength)) {
        strength_applied_ = filters.noise_cancelling_strength;
        noise_->set_strength(filters.noise_cancelling_strength);
    }
    if (mode_applied_ != filters.noise_cancelling_mode) {
        mode_applied_ = filters.noise_cancelling_mode;
        bool rnn = filters.noise_cancelling_mode == rtl::NoiseCancellingMode::Speed ||
                   (filters.noise_cancelling_mode == rtl::NoiseCancellingMode::Auto && prefer_speed_);
        noise_->set_mode(rnn);
    }
    return output_->seek(sample_time);
}

dravel_audio_filter::ReadResult AudioGraph::read(std::span<float> buffer) { return output_->read(channels_, buffer); }

// ---- source --------------------------------------------------------------------

AudioSource::AudioSource(std::unique_ptr<AudioGraph> graph, std::int32_t timescale, std::uint32_t channels)
    : graph_(std::move(graph)), timescale_(timescale), channels_(channels)
{
}

dravel_error::Result<std::vector<float>> AudioSource::samples_in_range(dravel_sample::Time start,
                                                                       dravel_sample::Time end,
                                                                       const rtl::AudioFilters& filters)
{
    if (start.timescale != timescale_) dravel_error::fatal("Start sample timescale mismatch");
    if (end.timescale != timescale_) dravel_error::fatal("End sample timescale mismatch");
    const std::int64_t A = start.value, B = end.value;
    const std::uint32_t k = channels_;
    std::vector<float> out(static_cast<std::size_t>(std::max<std::int64_t>(B - A, 0)) * k, 0.0f);

    std::erase_if(cache_, [&](const auto& f) { return !same_filters(f->filters, filters); });

    std::vector<std::shared_ptr<CachedFrame>> collected;
    bool need_seek = cache_.empty();
    for (const auto& f : cache_) {
        auto fe = f->time + static_cast<std::int64_t>(f->sample_count);
        if (f->time <= B && fe >= A) {
            if (collected.empty() && f->time > A) {
                need_seek = true;
                break;
            }
            collected.push_back(f);
        }
    }
    if (collected.empty()) need_seek = true;
    if (need_seek) {
        collected.clear();
        ++seeks_;
        auto sought = graph_->seek(std::max<std::int64_t>(A - 2000, 0), filters);
        if (!sought)
            return dravel_error::fail(sought.error().context(
                "Failed to seek to the start time of the audio range when finding samples in range"));
        end_of_stream_ = false;
        cache_.clear();
    }

    auto ends_before_b = [&] {
        const auto& last = collected.back();
        return last->time + static_cast<std::int64_t>(last->sample_count) < B;
    };
    while ((collected.empty() || ends_before_b()) && !end_of_stream_) {
        if (cache_.size() > kCacheLimit) cache_.pop_front();
        auto frame = std::make_shared<CachedFrame>();
        frame->filters = filters;
        auto read = graph_->read(frame->data);
        if (!read) return dravel_error::fail(read.error().context("Failed to read frame when finding samples in range"));
        if (read->is_end()) {
            end_of_stream_ = true;
            break;
        }
        frame->time = read->position;
        frame->sample_count = read->frames;
        if (!collected.empty() && frame->time <= collected.back()->time)
            return dravel_error::fail(fmt::format("Frame out of order. Last frame time: {}, new frame time: {}",
                                                  collected.back()->time, frame->time));
        cache_.push_back(frame);
        auto fe = frame->time + static_cast<std::int64_t>(frame->sample_count);
        if (fe < A) {
            if (!collected.empty()) break;
        } else if (frame->time <= B) {
            collected.push_back(frame);
        } else if (!collected.empty()) {
            break;
        }
    }

    for (const auto& f : collected) {
        std::int64_t s = std::max(A, f->time);
        std::int64_t e = std::min(B, f->time + static_cast<std::int64_t>(f->sample_count));
        if (e <= s) continue;
        // Placed by its time, so a gap in the media stays silent.
        std::size_t at = static_cast<std::size_t>(s - A) * k;
        std::size_t from = static_cast<std::size_t>(s - f->time) * k;
        std::size_t length = static_cast<std::size_t>(e - s) * k;
        if (at + length > out.size()) {
            DRAVEL_DEBUG(kSourceTarget, "Frame end index exceeds frame data length by {}, clipping it",
                         at + length - out.size());
            length = out.size() - at;
        }
        if (from + length > f->data.size()) {
            DRAVEL_DEBUG(kSourceTarget, "Sample end index exceeds frame range size by {}, clipping it",
                         from + length - f->data.size());
            length = f->data.size() - from;
        }
        std::copy_n(f->data.begin() + static_cast<std::ptrdiff_t>(from), length,
                    out.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return out;
}

// ---- manager -------------------------------------------------------------------

AudioSourceManager::AudioSourceManager(std::uint32_t sample_rate, std::uint32_t channels, bool prefer_speed,
                                       NoiseCancellingModels models, DecoderFactory factory, Clock clock)
    : sample_rate_(sample_rate),
      channels_(channels),
      prefer_speed_(prefer_speed),
      models_(std::move(models)),
      factory_(std::move(factory)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
}

dravel_error::Result<AudioSource*> AudioSourceManager::get_source(const std::filesystem::path& path)
{
    auto now = clock_();
    for (auto it = sources_.begin(); it != sources_.end();) {
        if (now - it->second.last_used > std::chrono::seconds(30)) {
            DRAVEL_INFO(kManagerTarget, "[AudioSourceManager GC] Freed source after timeout: {}",
                        dravel_error::quoted_path(it->first));
            it = sources_.erase(it);
        } else {
            ++it;
        }
    }
    if (auto it = sources_.find(path); it != sources_.end()) {
        it->second.last_used = now;
        return it->second.source.get();
    }
    auto graph = AudioGraph::create(path, sample_rate_, channels_, models_, prefer_speed_, factory_);
    if (!graph) return dravel_error::fail(graph.error());
    auto source = std::make_unique<AudioSource>(std::move(*graph), static_cast<std::int32_t>(sample_rate_), channels_);
    AudioSource* raw = source.get();
    sources_.emplace(path, Entry{std::move(source), now});
    return raw;
}

// ---- pipeline and renderer --------------------------------------------------------

AudioPipeline::AudioPipeline(AudioRendererConfig config)
    : sources_(config.sample_rate, 1, config.prefer_speed,
               NoiseCancellingModels::create(config.deep_filter_model_path, config.denoiser_model_path),
               std::move(config.decoder_factory), std::move(config.clock)),
      allocator_(std::move(config.allocator)),
      sample_rate_(config.sample_rate)
{
}

dravel_error::Result<AudioFrame> AudioPipeline::frame_in_range(dravel_sample::Time start, dravel_sample::Time end,
                                                               const rtl::Timeline& timeline)
{
    const auto rate = static_cast<std::int32_t>(sample_rate_);
    if (start.timescale != rate) dravel_error::fatal("Invalid start timescale");
    if (end.timescale != rate) dravel_error::fatal("Invalid end timescale");
    const std::int64_t S = start.value, B = end.value;
    const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(B - S, 0));
    auto output = AudioFrame::create(count, 1, allocator_);
    if (!output) return dravel_error::fail(output.error());
    const double r = static_cast<double>(sample_rate_);
    const double E = static_cast<double>(S) / r, F = static_cast<double>(B) / r;

    for (const auto& layer : timeline.audio) {
        auto buffer = AudioFrame::create(count, 1, std::nullopt);
        if (!buffer) return dravel_error::fail(buffer.error());
        for (const auto& segment : timeline.audio_segments_in_range(layer->id, E, F)) {
            AudioSource* source = nullptr;
            if (segment->path) {
                auto got = sources_.get_source(*segment->path);
                if (!got) return dravel_error::fail(got.error());
                source = *got;
            }
            std::int64_t N = std::max(S, to_i64(segment->segment_start_time * r));
            std::int64_t P = std::min(B, to_i64(segment->segment_end_time * r));
            if (P <= N) continue;
            std::int64_t shift = to_i64(segment->media_start_time * r) - to_i64(segment->segment_start_time * r);
            std::vector<float> samples;
            if (source) {
                auto got = source->samples_in_range({N + shift, rate}, {P + shift, rate}, segment->filters);
                if (!got) return dravel_error::fail(got.error().context("Failed to get audio frame in range"));
                samples = std::move(*got);
            } else {
                samples.assign(static_cast<std::size_t>(P - N), 0.0f);
            }
            const double frame_time = static_cast<double>(N) / r;
            const double T = segment->segment_start_time, U = segment->segment_end_time;
            if (T <= F && E <= T + kFade) {
                for (std::size_t i = 0; i < samples.size(); ++i) {
                    double x = static_cast<double>(i) / r + frame_time;
                    if (x < T) continue;
                    if (x > T + kFade) break;
                    samples[i] *= static_cast<float>((x - T) / kFade);
                }
            }
            if (E <= U && U - kFade <= F) {
                for (std::size_t i = 0; i < samples.size(); ++i) {
                    double x = static_cast<double>(i) / r + frame_time;
                    if (x < U - kFade) continue;
                    if (x > U) break;
                    samples[i] *= static_cast<float>((U - x) / kFade);
                }
            }
            auto values = buffer->values();
            std::size_t at = static_cast<std::size_t>(N - S);
            std::size_t n = std::min(samples.size(), values.size() - at);
            std::copy_n(samples.begin(), n, values.begin() + static_cast<std::ptrdiff_t>(at));
        }
        if (auto added = output->add(*buffer); !added) return dravel_error::fail(added.error());
    }
    return std::move(*output);
}

dravel_error::Result<std::unique_ptr<AudioRenderer>> AudioRenderer::create(AudioRendererConfig config)
{
    if (config.stereo) return dravel_error::fail("AudioRenderer only supports mono audio at the moment");
    auto r = std::make_unique<AudioRenderer>();
    r->sample_rate = config.sample_rate;
    r->pipeline = std::make_unique<AudioPipeline>(std::move(config));
    return r;
}

dravel_error::Result<std::shared_ptr<const AudioFrame>> AudioRenderer::render(const rtl::Timeline& timeline,
                                                                              double duration)
{
    const double r = static_cast<double>(sample_rate);
    const std::uint64_t p = position;
    if (duration <= static_cast<double>(p) / r) return std::shared_ptr<const AudioFrame>{};
    double last = std::round(duration * r);
    std::uint64_t limit = std::isnan(last) || last <= 0 ? 0
                          : last >= 1.8446744073709552e19 ? std::numeric_limits<std::uint64_t>::max()
                                                          : static_cast<std::uint64_t>(last);
    std::uint64_t end = std::min(p + 1024, limit);
    if (p >= end) return std::shared_ptr<const AudioFrame>{};
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (p > kMax || end > kMax || sample_rate > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return dravel_error::fail("out of range integral type conversion attempted");
    dravel_sample::Time start{static_cast<std::int64_t>(p), static_cast<std::int32_t>(sample_rate)};
    auto frame = pipeline->frame_in_range(start, {static_cast<std::int64_t>(end), start.timescale}, timeline);
    if (!frame) return dravel_error::fail(frame.error().context("Failed to render audio frame"));
    frame->set_time(start);
    frame->set_sample_rate(sample_rate);
    position = end;
    return std::make_shared<const AudioFrame>(std::move(*frame));
}

} // namespace dravel_render::audio
