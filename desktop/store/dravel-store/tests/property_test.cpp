// Applying a patch and then its reverse gives back the tree it started from,
// for random patches over every shape of patch entry: plain and optional
// updates, whole maps and lists, map inserts and removes (ids present, absent
// and repeated), list inserts, removes and appends.

#include <random>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace dravel_store {
namespace {

using testing::make_patch;
using testing::record;

class Gen {
public:
    explicit Gen(unsigned seed) : rng_(seed) {}

    int num(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return num(1, 100) <= percent; }
    std::string id() { return std::string(1, static_cast<char>('a' + num(0, 7))); }
    double real() { return num(0, 400) / 4.0; }

    template <class T>
    std::optional<T> maybe(T value, int percent = 50)
    {
        return chance(percent) ? std::optional<T>(std::move(value)) : std::nullopt;
    }

    // Valid list operations against a list of `length` elements.
    template <class T, class Make>
    void list_ops(std::size_t length, std::vector<std::pair<std::uint32_t, T>>& linsert,
                  std::vector<std::uint32_t>& lremove, std::vector<T>& lappend, std::optional<std::vector<T>>& whole,
                  Make make)
    {
        std::size_t n = length;
        for (int i = num(0, 2); i > 0; --i) linsert.emplace_back(static_cast<std::uint32_t>(num(0, static_cast<int>(n++))), make());
        std::vector<std::uint32_t> positions;
        for (std::uint32_t i = 0; i < n; ++i)
            if (chance(30)) positions.push_back(i);
        if (chance(20) && positions.size() > 1) std::swap(positions.front(), positions.back());
        // Positions are valid when read from the last one back; a descending
        // pair is only valid while each stays below the shrinking length.
        std::size_t left = n;
        std::vector<std::uint32_t> valid;
        for (auto it = positions.rbegin(); it != positions.rend(); ++it)
            if (*it < left) {
                valid.insert(valid.begin(), *it);
                --left;
            }
        lremove = valid;
        for (int i = num(0, 2); i > 0; --i) lappend.push_back(make());
        if (chance(15)) {
            whole.emplace();
            for (int i = num(0, 3); i > 0; --i) whole->push_back(make());
        }
    }

    template <class T, class Make>
    void map_ops(const std::map<std::string, T>& current, std::optional<std::map<std::string, T>>& whole,
                 std::map<std::string, T>& minsert, std::vector<std::string>& mremove, Make make)
    {
        if (chance(10)) {
            whole.emplace();
            for (int i = num(0, 2); i > 0; --i) {
                std::string k = id();
                whole->insert_or_assign(k, make(k));
            }
        }
        for (int i = num(0, 3); i > 0; --i) {
            std::string k = id();
            minsert.insert_or_assign(k, make(k));
        }
        for (int i = num(0, 3); i > 0; --i) {
            if (chance(40) && !minsert.empty())
                mremove.push_back(minsert.begin()->first);
            else if (chance(50) && !current.empty())
                mremove.push_back(std::next(current.begin(), num(0, static_cast<int>(current.size()) - 1))->first);
            else
                mremove.push_back(id());
        }
    }

    CaptureError capture_error()
    {
        CaptureError e;
        e.category = chance(50) ? CaptureErrorCategory(CaptureErrorCategory::Other{id()})
                                : CaptureErrorCategory(CaptureErrorCategory::Disconnected{});
        e.source_id = maybe(id());
        return e;
    }

    SceneTimelineSegment segment(const std::string& key)
    {
        SceneTimelineSegment s = testing::segment(key, real(), real());
        s.group = maybe(id());
        s.order = num(0, 9);
        return s;
    }

    GenericPatch patch(const Root& root)
    {
        const Project& project = root.projects.at("p");
        const Scene& scene = project.scenes.at("s");
        switch (num(0, 7)) {
        case 0: {
            CapturePatch p;
            list_ops<std::string>(root.capture.ready_sources.size(), p.ready_sources_linsert, p.ready_sources_lremove,
                                  p.ready_sources_lappend, p.ready_sources, [&] { return id(); });
            list_ops<CaptureError>(root.capture.errors.size(), p.errors_linsert, p.errors_lremove, p.errors_lappend,
                                   p.errors, [&] { return capture_error(); });
            return make_patch(PatchKind(std::move(p)), CaptureScope{});
        }
        case 1: {
            ProjectPatch p;
            if (chance(30)) p.name = id();
            if (chance(30)) p.active_scene = maybe(id());
            if (chance(20)) p.closing = chance(50);
            list_ops<TimelineSelection>(project.timeline_selection.size(), p.timeline_selection_linsert,
                                        p.timeline_selection_lremove, p.timeline_selection_lappend,
                                        p.timeline_selection, [&] { return TimelineSelection{id(), id()}; });
            map_ops(project.advices, p.advices, p.advices_minsert, p.advices_mremove,
                    [&](const std::string& k) { return Advice{k, maybe(id()), std::nullopt}; });
            map_ops(project.medias, p.medias, p.medias_minsert, p.medias_mremove, [&](const std::string& k) {
                Media m;
                m.id = k;
                m.duration = maybe(real());
                return m;
            });
            return make_patch(PatchKind(std::move(p)), ProjectScope{"p"});
        }
        case 2: {
            SceneTimelinePatch p;
            map_ops(scene.timeline.segments, p.segments, p.segments_minsert, p.segments_mremove,
                    [&](const std::string& k) { return segment(k); });
            return make_patch(PatchKind(std::move(p)), SceneTimelineScope{"p", "s"});
        }
        case 3: {
            ScenePatch p;
            if (chance(40)) p.name = maybe(id());
            if (chance(40)) p.last_script_update = maybe(real());
            if (chance(20)) p.seq = dravel_store_core::sequence::LSeq(id());
            map_ops(scene.takes, p.takes, p.takes_minsert, p.takes_mremove, [&](const std::string& k) {
                Take t;
                t.id = k;
                t.started_at = real();
                return t;
            });
            return make_patch(PatchKind(std::move(p)), SceneScope{"p", "s"});
        }
        case 4: {
            RootPatch p;
            if (chance(30)) p.logs_dialog = maybe(LogsDialog{maybe(id())});
            if (chance(20)) p.disk_stats = maybe(DiskStats{real(), real(), maybe(real())});
            map_ops(root.running_tasks, p.running_tasks, p.running_tasks_minsert, p.running_tasks_mremove,
                    [&](const std::string& k) { return RunningTask{k, id()}; });
            return make_patch(PatchKind(std::move(p)), RootScope{});
        }
        case 5: {
            AppPatch p;
            list_ops<AudioOutputDevice>(root.app.audio_output_devices.size(), p.audio_output_devices_linsert,
                                        p.audio_output_devices_lremove, p.audio_output_devices_lappend,
                                        p.audio_output_devices,
                                        [&] { return AudioOutputDevice{id(), id(), chance(50)}; });
            map_ops(root.app.framebuffers, p.framebuffers, p.framebuffers_minsert, p.framebuffers_mremove,
                    [&](const std::string& k) { return FramebufferMetadata{k, real(), real()}; });
            if (chance(30)) p.wizard_dialog = maybe(WizardDialog{});
            return make_patch(PatchKind(std::move(p)), AppScope{});
        }
        case 6: {
            SettingsPatch p;
            if (chance(50)) p.teleprompter_transparency = maybe(real());
            if (chance(50)) p.export_video_fps = maybe(num(1, 60));
            if (chance(50)) p.show_timeline_diagnostics = chance(50);
            if (chance(50)) p.playback_quality = PlaybackQuality::Best;
            return make_patch(PatchKind(std::move(p)), SettingsScope{});
        }
        default: {
            const auto& segments = scene.timeline.segments;
            SceneTimelineSegmentPatch p;
            if (chance(60)) p.start = real();
            if (chance(60)) p.duration = real();
            if (chance(40)) p.group = maybe(id());
            if (chance(20)) p.kind = SceneTimelineSegmentKind(SceneTimelineSegmentKind::ScreenZoom{});
            std::string target = segments.empty() ? id() : std::next(segments.begin(), num(0, static_cast<int>(segments.size()) - 1))->first;
            return make_patch(PatchKind(std::move(p)), SceneTimelineSegmentScope{"p", "s", target});
        }
        }
    }

    Root tree()
    {
        Root root = testing::sample_root();
        Project& project = root.projects.at("p");
        Scene& scene = project.scenes.at("s");
        for (int i = num(0, 5); i > 0; --i) scene.timeline.segments.insert_or_assign(id(), segment("x"));
        for (auto& [k, s] : scene.timeline.segments) s.id = k;
        for (int i = num(0, 4); i > 0; --i) root.capture.ready_sources.push_back(id());
        for (int i = num(0, 3); i > 0; --i) root.capture.errors.push_back(capture_error());
        for (int i = num(0, 3); i > 0; --i) project.timeline_selection.push_back({id(), id()});
        for (int i = num(0, 3); i > 0; --i) {
            std::string k = id();
            root.running_tasks.insert_or_assign(k, RunningTask{k, id()});
        }
        return root;
    }

private:
    std::mt19937 rng_;
};

TEST(PatchProperty, PatchThenReverseRestoresTheTree)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        Gen gen(seed);
        Root root = gen.tree();
        for (int step = 0; step < 25; ++step) {
            const Root before = root;
            const GenericPatch patch = gen.patch(root);
            auto reverse = store::apply_patch(root, patch);
            ASSERT_TRUE(reverse) << reverse.error().display() << "\n" << dravel_json::debug_string(patch);
            if (!*reverse) {
                EXPECT_EQ(root, before);
                continue;
            }
            Root after = root;
            auto again = store::apply_patch(root, **reverse);
            ASSERT_TRUE(again && *again) << "seed " << seed << " step " << step;
            ASSERT_EQ(root, before) << "seed " << seed << " step " << step << "\n"
                                    << dravel_json::debug_string(patch) << "\n"
                                    << dravel_json::debug_string(**reverse);
            root = std::move(after);  // go on from the patched tree
        }
    }
}

TEST(PatchProperty, BatchThenReversesInOrderRestoresTheStore)
{
    for (unsigned seed = 100; seed < 120; ++seed) {
        Gen gen(seed);
        Store store;
        store.root = gen.tree();
        const Store original = store;

        // Each patch is made against the tree the earlier ones leave behind.
        Root scratch = store.root;
        std::vector<GenericPatchRecord> records;
        for (std::uint32_t i = 1; i <= 20; ++i) {
            GenericPatch patch = gen.patch(scratch);
            ASSERT_TRUE(store::apply_patch(scratch, patch));
            records.push_back(record(i, std::move(patch)));
        }
        auto reverses = store::apply_patch_records(store, records);
        ASSERT_TRUE(reverses) << reverses.error().display();
        EXPECT_EQ(store.root, scratch);
        std::vector<GenericPatchRecord> undo;
        for (const auto& r : *reverses) undo.push_back(record(store.patch_sequence + undo.size() + 1, *r));
        ASSERT_TRUE(store::apply_patch_records(store, undo));
        EXPECT_EQ(store.root, original.root) << "seed " << seed;
        // Patches that changed nothing have no reverse, so fewer undo records.
        EXPECT_EQ(store.patch_sequence, 20u + undo.size());
    }
}

} // namespace
} // namespace dravel_store
