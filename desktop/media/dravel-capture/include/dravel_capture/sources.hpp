#pragma once

// The source manager: the machine's capture sources (microphones, cameras,
// displays, windows) with their connection status and whether capturing them
// is allowed, refreshed every 2 seconds on a thread of its own
// ("source-manager"), and each refresh's changes broadcast to subscribers.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <dravel_async/broadcast.hpp>
#include <dravel_error/error.hpp>

#include <dravel_capture/source.hpp>

namespace dravel_capture {

using SourceList = std::vector<SourceEntry>;

// What a refresh asks, in this order: the three permissions (camera,
// microphone, screen), then the microphone, camera and screen listings.
struct SourceListers {
    std::function<dravel_error::Result<std::vector<CaptureSourceHandle>>()> microphones;
    std::function<dravel_error::Result<std::vector<CaptureSourceHandle>>()> cameras;
    std::function<dravel_error::Result<std::vector<CaptureSourceHandle>>()> screens;
    std::function<bool()> camera_permission;
    std::function<bool()> microphone_permission;
    std::function<bool()> screen_permission;

    // The microphone backend, V4L2 and the X server, and their permission checks.
    static SourceListers system();
};

// The registry: a list of entries behind one mutex, shared.
class Sources {
public:
    Sources() : state_(std::make_shared<State>()) {}
    // A copy of the entries (the sources themselves are shared), in listing order.
    dravel_error::Result<SourceList> list() const;

private:
    friend dravel_error::Result<SourceList> refresh_sources(const Sources&, const SourceListers&);
    struct State {
        std::mutex mutex;
        SourceList entries;
    };
    std::shared_ptr<State> state_;
};

struct SourceDiff {
    // The fresh entries that are new or whose status, authorization or default
    // flag changed, then the gone ones as Disconnected.
    SourceList changes;
    // The registry's next list: the current entry (the same object) for an
    // unchanged id, else the fresh one; in the fresh list's order.
    SourceList next;
};
// Sources are matched by id; within one list the last entry of an id wins.
SourceDiff diff_sources(const SourceList& current, const SourceList& fresh);

// One refresh: lists, reconciles, stores the next list, returns the changes.
// A failed listing leaves the registry as it was.
dravel_error::Result<SourceList> refresh_sources(const Sources& sources, const SourceListers& listers);

class SourceManager {
public:
    static constexpr std::size_t kUpdateCapacity = 32;
    static constexpr std::chrono::milliseconds kInterval{2000};

    // Fills the list once (its error fails creation), then starts the thread.
    static dravel_error::Result<SourceManager> create(SourceListers listers = SourceListers::system(),
                                                      std::chrono::milliseconds interval = kInterval);
    SourceManager(SourceManager&&) noexcept;
    SourceManager& operator=(SourceManager&&) noexcept;
    // Ends the refresh thread (within one refresh) and joins it.
    ~SourceManager();

    const Sources& sources() const { return sources_; }
    // Change lists sent from now on; none until something changes.
    dravel_async::BroadcastReceiver<SourceList> subscribe() const;

private:
    struct Stop;
    SourceManager() = default;
    void release();

    Sources sources_;
    std::optional<dravel_async::BroadcastSender<SourceList>> updates_;
    std::shared_ptr<Stop> stop_;
    std::thread thread_;
};

} // namespace dravel_capture
