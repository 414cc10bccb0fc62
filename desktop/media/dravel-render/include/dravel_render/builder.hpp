#pragma once

// Turns a project of the store into a render timeline: the store's timeline
// resolution places every segment in ticks, and each placed clip, layout,
// background and zoom becomes a render layer or segment, its media found
// through its scene, take and clip. Missing pieces are logged and left out.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <dravel_error/error.hpp>
#include <dravel_render/timeline.hpp>
#include <dravel_store/generated/state.hpp>

namespace dravel_render::builder {

// Keeps whatever the provider locked until it is let go.
class ProjectGuard {
public:
    virtual ~ProjectGuard() = default;
    // The project, or nullptr when the provider holds none.
    virtual const dravel_store::Project* project() const = 0;
};

class ProjectProvider {
public:
    virtual ~ProjectProvider() = default;
    virtual dravel_error::Result<std::unique_ptr<ProjectGuard>> acquire() = 0;
};

// A project held by value: the export tasks build from their own copy.
class OwnedProjectProvider final : public ProjectProvider {
public:
    explicit OwnedProjectProvider(dravel_store::Project project) : project_(std::move(project)) {}
    dravel_error::Result<std::unique_ptr<ProjectGuard>> acquire() override;

private:
    dravel_store::Project project_;
};

// A store replica shared with whoever applies patches to it; a build holds
// the lock from acquire until its layers are generated, so it never sees a
// half-applied batch.
class StoreProjectProvider final : public ProjectProvider {
public:
    StoreProjectProvider(dravel_store::Store store, std::string project_id);
    dravel_error::Result<std::unique_ptr<ProjectGuard>> acquire() override;

    // Runs `change` on the replica under the same lock.
    template <class F>
    void modify(F&& change)
    {
        std::lock_guard lock(mutex_);
        change(store_, project_id_);
    }

private:
    std::mutex mutex_;
    dravel_store::Store store_;
    std::string project_id_;
};

struct TimelineAdapter {
    timeline::Timeline timeline;
    double duration = 0;
    std::shared_ptr<ProjectProvider> provider;
    bool skip_selected_transitions = false;

    // Builds again from the provider; on failure (or without a project) the
    // adapter keeps what it had.
    dravel_error::Result<void> refresh();
};

// "Camera:<i>", "Screen:<i>", "Unknown:<i>".
std::string source_label(std::int64_t index, const std::optional<dravel_store::VideoContentKind>& kind);
// "Microphone:<i>", "Unknown:<i>".
std::string audio_source_label(std::int64_t index, const std::optional<dravel_store::AudioContentKind>& kind);

std::optional<timeline::LayoutKind> layout_kind_from_store(const std::optional<dravel_store::LayoutKind>& kind);
timeline::CustomLayoutSource custom_layout_source_from_store(const dravel_store::CustomLayoutSource& source);

dravel_error::Result<std::pair<timeline::Timeline, double>> generate_layers(const dravel_store::Project& project,
                                                                          bool skip_selected_transitions);

dravel_error::Result<TimelineAdapter> build_render_timeline(std::shared_ptr<ProjectProvider> provider,
                                                            bool skip_selected_transitions);

} // namespace dravel_render::builder
