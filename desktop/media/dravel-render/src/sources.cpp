#include <dravel_render/sources.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include <png.h>
#include <turbojpeg.h>

#include <dravel_decode/decoder.hpp>
#include <dravel_error/fatal.hpp>
#include <dravel_error_reporting/error_reporting.hpp>
#include <dravel_json/errors.hpp>
#include <dravel_log/log.hpp>

#include "cursor_images.hpp"
#include "text.hpp"

namespace dravel_render::video::pipeline::source {

namespace {

namespace rtl = dravel_render::timeline;
using dravel_render::detail::seconds_text;

constexpr std::string_view kVideoTarget = "dravel_render::video::pipeline::source::video";
constexpr std::string_view kManagerTarget = "dravel_render::video::pipeline::source::manager";
constexpr std::chrono::seconds kIdle{30};
constexpr std::size_t kBufferLimit = 10;
constexpr std::size_t kReadAhead = 6;
constexpr std::size_t kRequestCapacity = 10;
// A worker whose decoder failed is started again at most this often.
constexpr std::chrono::seconds kRestartInterval{1};

double seconds_of(const dravel_sample::VideoSample& s)
{
    auto t = s.time();
    return static_cast<double>(t.value) / static_cast<double>(t.timescale);
}

// Shortest text, always with a decimal point: 2.0, 0.5.
std::string forced_point(double v)
{
    std::string s = seconds_text(v);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

class StaticVideoSample final : public dravel_sample::VideoSample {
public:
    explicit StaticVideoSample(StaticPicture picture) : picture_(std::move(picture)) {}
    std::uint32_t width() const override { return picture_.width; }
    std::uint32_t height() const override { return picture_.height; }
    dravel_sample::Time time() const override { return {0, 1'000'000'000}; }
    dravel_sample::VideoSamplePlanes data_planes() const override
    {
        return {dravel_sample::VideoSampleFormat::RGBA,
                {{std::span<const std::byte>(*picture_.pixels), picture_.width * 4}}};
    }
    std::optional<dravel_sample::VideoSampleShared> data_shared() const override { return std::nullopt; }

private:
    StaticPicture picture_;
};

// Straight alpha to premultiplied: pictures are drawn as premultiplied.
void premultiply(std::vector<std::byte>& px)
{
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        unsigned a = static_cast<unsigned>(px[i + 3]);
        if (a == 255) continue;
        for (int k = 0; k < 3; ++k)
            px[i + k] = static_cast<std::byte>((static_cast<unsigned>(px[i + k]) * a + 127) / 255);
    }
}

dravel_error::Result<StaticPicture> decode_png(const unsigned char* data, std::size_t size)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size))
        return dravel_error::fail(std::string("Failed to decode PNG image: ") + image.message);
    image.format = PNG_FORMAT_RGBA;
    std::uint64_t bytes = static_cast<std::uint64_t>(image.width) * image.height * 4;
    if (image.width == 0 || image.height == 0 || bytes > (1ull << 31)) {
        png_image_free(&image);
        return dravel_error::fail("Failed to decode PNG image: unsupported size");
    }
    auto px = std::make_shared<std::vector<std::byte>>(bytes);
    if (!png_image_finish_read(&image, nullptr, px->data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return dravel_error::fail("Failed to decode PNG image: " + message);
    }
    premultiply(*px);
    return StaticPicture{std::move(px), image.width, image.height};
}

dravel_error::Result<StaticPicture> decode_jpeg(const std::vector<unsigned char>& data)
{
    tjhandle tj = tjInitDecompress();
    if (!tj) return dravel_error::fail("Failed to decode JPEG image: no decompressor");
    int w = 0, h = 0, sub = 0, space = 0;
    if (tjDecompressHeader3(tj, data.data(), static_cast<unsigned long>(data.size()), &w, &h, &sub, &space) != 0 ||
        w <= 0 || h <= 0 || static_cast<std::uint64_t>(w) * h * 4 > (1ull << 31)) {
        std::string message = tjGetErrorStr2(tj);
        tjDestroy(tj);
        return dravel_error::fail("Failed to decode JPEG image: " + message);
    }
    auto px = std::make_shared<std::vector<std::byte>>(static_cast<std::size_t>(w) * h * 4);
    int rc = tjDecompress2(tj, data.data(), static_cast<unsigned long>(data.size()),
                           reinterpret_cast<unsigned char*>(px->data()), w, w * 4, h, TJPF_RGBA, 0);
    std::string message = rc != 0 ? tjGetErrorStr2(tj) : "";
    tjDestroy(tj);
    if (rc != 0) return dravel_error::fail("Failed to decode JPEG image: " + message);
    return StaticPicture{std::move(px), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

} // namespace

VideoSampleHandle StaticPicture::sample() const { return std::make_shared<const StaticVideoSample>(*this); }

StaticPicture black_picture(std::uint32_t width, std::uint32_t height)
{
    return {std::make_shared<const std::vector<std::byte>>(static_cast<std::size_t>(width) * height * 4), width,
            height};
}

dravel_error::Result<StaticPicture> open_image(const std::filesystem::path& path)
{
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext != ".png" && ext != ".jpg" && ext != ".jpeg")
        return dravel_error::fail("Unsupported image format: " + dravel_error::quoted_path(path));
    std::ifstream in(path, std::ios::binary);
    if (!in) return dravel_error::fail("Failed to open image " + dravel_error::quoted_path(path));
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (ext == ".png") return decode_png(data.data(), data.size());
    return decode_jpeg(data);
}

dravel_error::Result<StaticPicture> cursor_picture(CursorImageKind kind)
{
    auto png = detail::cursor_png(kind);
    return decode_png(png.data(), png.size());
}

// ---- decode worker ------------------------------------------------------------

using Reply = std::variant<std::monostate, VideoSampleHandle, dravel_sample::AudioSampleHandle>;

struct DecodeWorker {
    struct Request {
        enum class Kind { Seek, ReadSample, PrintDiagnostics } kind;
        double time = 0;
        std::shared_ptr<std::promise<Reply>> reply;
    };

    std::mutex mutex;
    std::condition_variable has_request;  // the worker's wake-up: a request, room ahead, or the end
    std::condition_variable has_space;
    std::deque<Request> requests;
    // Samples decoded ahead, oldest first (at most kReadAhead). The source
    // takes the oldest itself when no request waits before it, so a read in
    // steady playback never waits behind the worker's next decode.
    std::deque<Reply> ready;
    bool closed = false;  // the source let go
    bool ended = false;   // the thread finished

    // Waits for room; fails once the worker is gone.
    dravel_error::Result<void> send(Request r)
    {
        std::unique_lock lock(mutex);
        has_space.wait(lock, [&] { return ended || requests.size() < kRequestCapacity; });
        if (ended) return dravel_error::fail("channel closed");
        requests.push_back(std::move(r));
        has_request.notify_one();
        return {};
    }
    bool try_send(Request r)
    {
        std::lock_guard lock(mutex);
        if (ended || requests.size() >= kRequestCapacity) return false;
        requests.push_back(std::move(r));
        has_request.notify_one();
        return true;
    }
    // The oldest sample decoded ahead, when no request is waiting (requests
    // are answered in order: a pending seek empties what is ahead).
    std::optional<Reply> take_ready()
    {
        std::lock_guard lock(mutex);
        if (ended || !requests.empty() || ready.empty()) return std::nullopt;
        Reply r = std::move(ready.front());
        ready.pop_front();
        has_request.notify_one();  // room to decode ahead again
        return r;
    }
    void close()
    {
        std::lock_guard lock(mutex);
        closed = true;
        has_request.notify_all();
    }
    void finish()
    {
        std::deque<Request> dropped;
        {
            std::lock_guard lock(mutex);
            ended = true;
            dropped.swap(requests);  // their replies close unanswered
            ready.clear();
        }
        has_space.notify_all();
    }

    dravel_error::Result<void> run(const DecoderOptions& options, const DecoderFactory& factory)
    {
        auto opened = factory(options);
        if (!opened) return dravel_error::fail(opened.error());
        dravel_decode::Decoder& decoder = **opened;
        bool eof = false;
        auto decode_one = [&]() -> dravel_error::Result<Reply> {
            auto s = decoder.next_sample();
            if (!s) return dravel_error::fail(s.error());
            if (auto* v = std::get_if<dravel_sample::VideoSampleHandle>(&*s)) return Reply{*v};
            if (auto* a = std::get_if<dravel_sample::AudioSampleHandle>(&*s)) return Reply{*a};
            eof = true;
            return Reply{};
        };
        while (true) {
            std::unique_lock lock(mutex);
            if (requests.empty()) {
                if (closed) return {};
                if (ready.size() >= kReadAhead || eof) {
                    has_request.wait(lock, [&] {
                        return closed || !requests.empty() || (ready.size() < kReadAhead && !eof);
                    });
                    continue;
                }
                lock.unlock();
                auto item = decode_one();
                if (!item) return dravel_error::fail(item.error());
                if (!std::holds_alternative<std::monostate>(*item)) {
                    lock.lock();
                    ready.push_back(std::move(*item));
                }
                continue;
            }
            Request r = std::move(requests.front());
            requests.pop_front();
            has_space.notify_one();
            // What was decoded ahead belongs to the old position; a read takes
            // the oldest sample ahead.
            std::optional<Reply> ahead;
            if (r.kind == Request::Kind::Seek) {
                ready.clear();
            } else if (r.kind == Request::Kind::ReadSample && !ready.empty()) {
                ahead = std::move(ready.front());
                ready.pop_front();
            }
            lock.unlock();
            switch (r.kind) {
            case Request::Kind::Seek: {
                auto sought = decoder.seek(r.time);
                if (!sought) return dravel_error::fail(sought.error());
                eof = false;
                break;
            }
            case Request::Kind::ReadSample: {
                Reply item;
                if (ahead) {
                    item = std::move(*ahead);
                } else if (!eof) {
                    auto got = decode_one();
                    if (!got) return dravel_error::fail(got.error());
                    item = std::move(*got);
                }
                r.reply->set_value(std::move(item));
                break;
            }
            case Request::Kind::PrintDiagnostics: decoder.log_diagnostics(); break;
            }
        }
    }
};

namespace {

std::shared_ptr<DecodeWorker> start_worker(const DecoderOptions& options, const DecoderFactory& factory)
{
    auto worker = std::make_shared<DecodeWorker>();
    std::string name = "decode-worker-" + options.path.filename().string();
    std::thread([worker, options, factory, name] {
        dravel_error::set_thread_name(name);
        auto done = worker->run(options, factory);
        if (!done) {
            DRAVEL_ERROR(kVideoTarget, "Decode worker error: {}", done.error().chain_text());
            dravel_error_reporting::capture_error(done.error());
        }
        worker->finish();
    }).detach();
    return worker;
}

} // namespace

std::string ClosestSample::debug_text() const
{
    switch (kind) {
    case ClosestKind::Found: return "Found(\"" + seconds_text(sample ? seconds_of(*sample) : 0.0) + "\")";
    case ClosestKind::Lagging: return "Lagging(" + forced_point(distance) + ")";
    case ClosestKind::Ahead: return "Ahead(" + forced_point(distance) + ")";
    }
    return "";
}

void dump_debug_info(VideoSourceState& state, std::string_view label, double t)
{
    DRAVEL_INFO(kVideoTarget,
                "Dumping information to debug failed `{}` request (requested time: {}, EOF: {}, buffered samples: {})",
                label, seconds_text(t), state.eof, state.buffer.size());
    for (std::size_t i = 0; i < state.buffer.size(); ++i)
        DRAVEL_INFO(kVideoTarget, "-> {} at time {}", i, seconds_text(seconds_of(*state.buffer[i])));
    if (state.worker) state.worker->try_send({DecodeWorker::Request::Kind::PrintDiagnostics, 0, nullptr});
}

dravel_error::Result<ClosestSample> find_closest_sample(VideoSourceState& state, double t)
{
    auto& b = state.buffer;
    if (!b.empty()) {
        double tf = seconds_of(*b.front());
        if (tf >= t) {
            if (tf < 0.0001) return ClosestSample{ClosestKind::Found, b.front(), 0};
            return ClosestSample{ClosestKind::Ahead, nullptr, tf - t};
        }
        double tl = seconds_of(*b.back());
        if (t >= tl) {
            if (state.eof) return ClosestSample{ClosestKind::Found, b.back(), 0};
            return ClosestSample{ClosestKind::Lagging, nullptr, t - tl};
        }
        for (std::size_t i = 0; i + 1 < b.size(); ++i) {
            double ta = seconds_of(*b[i]), tb = seconds_of(*b[i + 1]);
            if (ta <= t && t <= tb) return ClosestSample{ClosestKind::Found, tb - t > t - ta ? b[i] : b[i + 1], 0};
        }
    }
    dump_debug_info(state, "find_closest_sample", t);
    return dravel_error::fail("Unable to find closest sample");
}

dravel_error::Result<std::shared_ptr<VideoSource>> VideoSource::create(const rtl::video_kind::Video& content,
                                                                       float scale, DecoderFactory factory,
                                                                       Clock clock)
{
    std::shared_ptr<VideoSource> source(new VideoSource());
    source->options_ = {content.path.value_or(rtl::Path()), scale};
    source->factory_ = std::move(factory);
    source->clock_ = clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
    source->requires_synthetic_cursor_ = content.requires_synthetic_cursor;
    if (content.cursor_path) {
        auto track = cursor_track::open(*content.cursor_path);
        if (track)
            source->cursor_ = std::move(*track);
        else
            DRAVEL_WARN(kVideoTarget, "Failed to open cursor track {}, drawing no cursor for it: {}",
                        dravel_error::quoted_path(*content.cursor_path), track.error().chain_text());
    }
    source->state_.worker = start_worker(source->options_, source->factory_);
    source->last_start_ = source->clock_();
    return source;
}

VideoSource::~VideoSource()
{
    if (state_.worker) state_.worker->close();
}

void VideoSource::restart_worker_if_ended()
{
    auto& w = state_.worker;
    bool ended;
    {
        std::lock_guard lock(w->mutex);
        ended = w->ended;
    }
    if (!ended) return;
    auto now = clock_();
    if (now - last_start_ < kRestartInterval) return;
    w = start_worker(options_, factory_);
    last_start_ = now;
    state_.buffer.clear();
    state_.eof = false;
}

dravel_error::Result<VideoSampleHandle> VideoSource::read_sample()
{
    auto wrap = [](dravel_error::Error e) {
        return dravel_error::fail(std::move(e)
                                      .context("Failed to read video sample")
                                      .context("Failed to read video sample when loading frames until the specified time"));
    };
    while (true) {
        Reply reply;
        if (auto ahead = state_.worker->take_ready()) {
            reply = std::move(*ahead);
        } else {
            auto promise = std::make_shared<std::promise<Reply>>();
            auto future = promise->get_future();
            auto sent = state_.worker->send({DecodeWorker::Request::Kind::ReadSample, 0, promise});
            promise.reset();
            if (!sent) return wrap(sent.error().context("Decode worker read sample request error"));
            try {
                reply = future.get();
            } catch (const std::future_error&) {
                return wrap(dravel_error::Error("channel closed"));
            }
        }
        if (auto* v = std::get_if<VideoSampleHandle>(&reply)) {
            state_.buffer.push_back(*v);
            if (state_.buffer.size() > kBufferLimit) {
                auto dropped = state_.buffer.front();
                state_.buffer.pop_front();
                DRAVEL_TRACE(kVideoTarget,
                             "Dropped video sample in renderer source due to buffer overflow. Frame time: Some({})",
                             forced_point(seconds_of(*dropped)));
            }
            return *v;
        }
        if (std::holds_alternative<std::monostate>(reply)) {
            state_.eof = true;
            return VideoSampleHandle{};
        }
        // An audio block: passed over.
    }
}

dravel_error::Result<void> VideoSource::seek_before(double t)
{
    for (double back_off : {0.1, 0.2, 0.5, 1.0, 3.0}) {
        double s = std::max(t - back_off, 0.0);
        auto sent = state_.worker->send({DecodeWorker::Request::Kind::Seek, s, nullptr});
        if (!sent)
            return dravel_error::fail(sent.error()
                                          .context("Decode worker seek request error")
                                          .context("Failed to seek to time " + seconds_text(s)));
        state_.buffer.clear();
        state_.eof = false;
        auto sample = read_sample();
        if (!sample) return dravel_error::fail(sample.error());
        if (!*sample) return {};
        double ts = seconds_of(**sample);
        if (ts < 0.0001 || ts < t) return {};
    }
    dump_debug_info(state_, "seek_before", t);
    return dravel_error::fail("Unable to seek before time " + seconds_text(t));
}

dravel_error::Result<void> VideoSource::read_until(double t)
{
    while (true) {
        auto sample = read_sample();
        if (!sample) return dravel_error::fail(sample.error());
        if (!*sample || seconds_of(**sample) > t) return {};
    }
}

dravel_error::Result<VideoSampleHandle> VideoSource::serve(double t)
{
    if (state_.buffer.empty()) {
        if (auto r = seek_before(t); !r) return dravel_error::fail(r.error());
        if (auto r = read_until(t); !r) return dravel_error::fail(r.error());
    }
    auto r = find_closest_sample(state_, t);
    if (!r) return dravel_error::fail(r.error().context("Unable to find closest sample for frame_at"));
    if (r->kind == ClosestKind::Found) return r->sample;
    bool lagging = r->kind == ClosestKind::Lagging;
    if (!lagging || r->distance > 0.05) {
        if (auto s = seek_before(t); !s) return dravel_error::fail(s.error());
    }
    if (auto s = read_until(t); !s) return dravel_error::fail(s.error());
    auto r2 = find_closest_sample(state_, t);
    if (!r2)
        return dravel_error::fail(r2.error().context(lagging ? "Unable to get closest frame after lagging seek"
                                                             : "Unable to get closest frame after ahead seek"));
    if (r2->kind == ClosestKind::Found) return r2->sample;
    dump_debug_info(state_, "frame_at", t);
    return dravel_error::fail(std::string(lagging ? "Unable to get frame after lagging seek: "
                                                  : "Unable to get frame after ahead seek: ") +
                              r2->debug_text());
}

dravel_error::Result<VideoSampleHandle> VideoSource::frame_at(double t)
{
    if (t < 0) {
        DRAVEL_WARN(kVideoTarget, "Time must be >= 0 for video source, but received {}", seconds_text(t));
        t = 0;
    }
    std::lock_guard lock(mutex_);
    restart_worker_if_ended();
    auto got = serve(t);
    if (got && !*got) return dravel_error::fail("Unable to find closest sample for frame_at");
    return got;
}

// ---- pipeline sources -------------------------------------------------------

std::shared_ptr<PipelineSource> PipelineSource::black(std::uint32_t width, std::uint32_t height)
{
    auto s = std::make_shared<PipelineSource>();
    s->kind_ = Kind::Black;
    s->picture_ = black_picture(width, height);
    s->sample_ = s->picture_.sample();
    return s;
}

std::shared_ptr<PipelineSource> PipelineSource::image(StaticPicture picture)
{
    auto s = std::make_shared<PipelineSource>();
    s->kind_ = Kind::Image;
    s->picture_ = std::move(picture);
    s->sample_ = s->picture_.sample();
    return s;
}

std::shared_ptr<PipelineSource> PipelineSource::video(std::shared_ptr<VideoSource> source)
{
    auto s = std::make_shared<PipelineSource>();
    s->kind_ = Kind::Video;
    s->video_ = std::move(source);
    return s;
}

dravel_error::Result<std::shared_ptr<PipelineSource>> PipelineSource::cursor(CursorImageKind kind)
{
    auto picture = cursor_picture(kind);
    if (!picture) return dravel_error::fail(picture.error());
    auto s = std::make_shared<PipelineSource>();
    s->kind_ = Kind::Cursor;
    s->picture_ = std::move(*picture);
    s->sample_ = s->picture_.sample();
    return s;
}

dravel_error::Result<VideoSampleHandle> PipelineSource::frame_at(double t) const
{
    if (video_) return video_->frame_at(t);
    return sample_;
}

// ---- manager --------------------------------------------------------------------

VideoSourceManager::VideoSourceManager(float scale, DecoderFactory factory, Clock clock)
    : scale_(scale),
      factory_(std::move(factory)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
}

dravel_error::Result<std::shared_ptr<PipelineSource>> VideoSourceManager::get_or_create(const rtl::VideoSegmentKind& kind)
{
    auto now = clock_();
    std::lock_guard lock(video_mutex_);
    for (auto it = video_sources_.begin(); it != video_sources_.end();) {
        if (now - it->last_used > kIdle) {
            DRAVEL_INFO(kManagerTarget, "[VideoSourceManager GC] Freed video source after timeout: {}",
                        rtl::debug_text(it->key));
            it = video_sources_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& e : video_sources_) {
        if (e.key == kind) {
            e.last_used = now;
            return e.source;
        }
    }
    std::shared_ptr<PipelineSource> source;
    if (auto* v = std::get_if<rtl::video_kind::Video>(&kind)) {
        if (!v->path) {
            source = PipelineSource::black(1, 1);
        } else {
            auto created = VideoSource::create(*v, scale_, factory_, clock_);
            if (!created) return dravel_error::fail(created.error());
            source = PipelineSource::video(std::move(*created));
        }
    } else {
        const auto& image = std::get<rtl::video_kind::Image>(kind);
        if (!image.path) {
            source = PipelineSource::black(1, 1);
        } else {
            auto picture = open_image(*image.path);
            if (!picture) return dravel_error::fail(picture.error());
            source = PipelineSource::image(std::move(*picture));
        }
    }
    video_sources_.push_back({kind, source, now});
    return source;
}

dravel_error::Result<std::shared_ptr<PipelineSource>> VideoSourceManager::get_or_create_cursor(CursorImageKind kind)
{
    auto now = clock_();
    std::lock_guard lock(cursor_mutex_);
    for (auto it = cursor_sources_.begin(); it != cursor_sources_.end();) {
        if (now - it->second.last_used > kIdle) {
            DRAVEL_INFO(kManagerTarget, "[VideoSourceManager GC] Freed cursor source after timeout: {}",
                        name(it->first));
            it = cursor_sources_.erase(it);
        } else {
            ++it;
        }
    }
    if (auto it = cursor_sources_.find(kind); it != cursor_sources_.end()) {
        it->second.last_used = now;
        return it->second.source;
    }
    auto created = PipelineSource::cursor(kind);
    if (!created) return dravel_error::fail(created.error());
    cursor_sources_[kind] = {*created, now};
    return *created;
}

DecoderFactory ffmpeg_decoder_factory()
{
    return [](const DecoderOptions& o) -> dravel_error::Result<std::unique_ptr<dravel_decode::Decoder>> {
        dravel_decode::DecoderOptions options;
        options.path = o.path;
        options.video.output_formats = {dravel_sample::VideoSampleFormat::BGRA, dravel_sample::VideoSampleFormat::RGBA};
        options.video.scale = o.scale;
        return dravel_decode::create_decoder(std::move(options));
    };
}

} // namespace dravel_render::video::pipeline::source
