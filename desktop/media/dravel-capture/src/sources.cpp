#include <dravel_capture/sources.hpp>

#include <atomic>
#include <condition_variable>
#include <unordered_map>

#include <pthread.h>

#include <dravel_capture/camera.hpp>
#include <dravel_capture/microphone.hpp>
#include <dravel_capture/permission.hpp>
#include <dravel_capture/screen.hpp>
#include <dravel_log/log.hpp>

namespace dravel_capture {

namespace {
constexpr const char* kTarget = "dravel_capture::source";
} // namespace

SourceListers SourceListers::system()
{
    SourceListers l;
    // No sound server means no microphone, not a failed listing: displays,
    // windows and cameras are still there to record.
    l.microphones = []() -> dravel_error::Result<std::vector<CaptureSourceHandle>> {
        static std::atomic<bool> warned = false;
        auto list = microphone_backend()->list_sources();
        if (list) {
            warned = false;
            return list;
        }
        if (!warned.exchange(true))
            DRAVEL_WARN(kTarget, "No microphones listed: {}", list.error().chain_text());
        return std::vector<CaptureSourceHandle>{};
    };
    l.cameras = [] { return list_camera_sources(); };
    l.screens = [] { return list_screen_sources(); };
    l.camera_permission = [] { return permission::check_camera_permission(permission::Places::system()); };
    l.microphone_permission = [] { return permission::check_microphone_permission(permission::Places::system()); };
    l.screen_permission = [] { return permission::check_screen_capture_permission(permission::Places::system()); };
    return l;
}

dravel_error::Result<SourceList> Sources::list() const
{
    std::lock_guard lock(state_->mutex);
    return state_->entries;
}

SourceDiff diff_sources(const SourceList& current, const SourceList& fresh)
{
    std::unordered_map<std::string, const SourceEntry*> old_by_id, new_by_id;
    for (const auto& e : current) old_by_id[e.source->id()] = &e;
    for (const auto& e : fresh) new_by_id[e.source->id()] = &e;
    SourceDiff out;
    for (const auto& e : fresh) {
        const std::string& id = e.source->id();
        const SourceEntry* latest = new_by_id[id];
        if (latest != &e) continue;  // a later entry of the same id stands for it
        const auto old = old_by_id.find(id);
        if (old != old_by_id.end() && old->second->status == e.status && old->second->authorized == e.authorized &&
            old->second->source->is_default() == e.source->is_default()) {
            out.next.push_back(*old->second);
            continue;
        }
        out.next.push_back(e);
        out.changes.push_back(e);
    }
    for (const auto& e : current) {
        const std::string& id = e.source->id();
        if (old_by_id[id] != &e || new_by_id.count(id)) continue;
        out.changes.push_back(SourceEntry{e.source, SourceStatus::Disconnected, e.authorized});
    }
    return out;
}

dravel_error::Result<SourceList> refresh_sources(const Sources& sources, const SourceListers& listers)
{
    const bool camera = listers.camera_permission ? listers.camera_permission() : true;
    const bool microphone = listers.microphone_permission ? listers.microphone_permission() : true;
    const bool screen = listers.screen_permission ? listers.screen_permission() : true;
    SourceList fresh;
    auto add = [&](const auto& lister, bool authorized) -> dravel_error::Result<void> {
        if (!lister) return {};
        auto list = lister();
        if (!list) return dravel_error::fail(list.error());
        for (auto& s : *list) fresh.push_back(SourceEntry{std::move(s), SourceStatus::Connected, authorized});
        return {};
    };
    if (auto r = add(listers.microphones, microphone); !r) return dravel_error::fail(r.error());
    if (auto r = add(listers.cameras, camera); !r) return dravel_error::fail(r.error());
    if (auto r = add(listers.screens, screen); !r) return dravel_error::fail(r.error());
    std::lock_guard lock(sources.state_->mutex);
    auto diff = diff_sources(sources.state_->entries, fresh);
    sources.state_->entries = std::move(diff.next);
    return std::move(diff.changes);
}

struct SourceManager::Stop {
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
};

dravel_error::Result<SourceManager> SourceManager::create(SourceListers listers, std::chrono::milliseconds interval)
{
    SourceManager m;
    // The first list holds every source as new; nobody has subscribed yet.
    if (auto first = refresh_sources(m.sources_, listers); !first) return dravel_error::fail(first.error());
    m.updates_ = dravel_async::broadcast<SourceList>(kUpdateCapacity).first;
    m.stop_ = std::make_shared<Stop>();
    auto sources = m.sources_;
    auto sender = *m.updates_;
    auto stop = m.stop_;
    try {
        m.thread_ = std::thread([sources, sender, stop, listers = std::move(listers), interval]() mutable {
            pthread_setname_np(pthread_self(), "source-manager");
            for (;;) {
                {
                    std::unique_lock lock(stop->mutex);
                    if (stop->stop) return;
                }
                auto changes = refresh_sources(sources, listers);
                if (!changes) {
                    DRAVEL_ERROR(kTarget, "Error updating sources: {}", changes.error().chain_text());
                } else if (!changes->empty()) {
                    if (!sender.send(std::move(*changes))) DRAVEL_DEBUG(kTarget, "Error sending source updates: channel closed");
                }
                std::unique_lock lock(stop->mutex);
                if (stop->cv.wait_for(lock, interval, [&] { return stop->stop; })) return;
            }
        });
    } catch (const std::system_error& e) {
        return dravel_error::fail(dravel_error::Error::from_error_code(e.code(), "Failed to spawn the source manager thread"));
    }
    return m;
}

SourceManager::SourceManager(SourceManager&& other) noexcept
    : sources_(std::move(other.sources_)), updates_(std::move(other.updates_)), stop_(std::move(other.stop_)),
      thread_(std::move(other.thread_))
{
}

SourceManager& SourceManager::operator=(SourceManager&& other) noexcept
{
    if (this != &other) {
        release();
        sources_ = std::move(other.sources_);
        updates_ = std::move(other.updates_);
        stop_ = std::move(other.stop_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

SourceManager::~SourceManager() { release(); }

void SourceManager::release()
{
    if (stop_) {
        {
            std::lock_guard lock(stop_->mutex);
            stop_->stop = true;
        }
        stop_->cv.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    stop_.reset();
}

dravel_async::BroadcastReceiver<SourceList> SourceManager::subscribe() const { return updates_->subscribe(); }

} // namespace dravel_capture
