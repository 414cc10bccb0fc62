#include <gtest/gtest.h>

#include <set>

#include <dravel_store_engine/values.hpp>

#include "support.hpp"

namespace {

using namespace engine_test;

std::vector<GenericPatch> ok(const Root& root, const GenericCommand& c)
{
    auto r = reduce(root, c);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::vector<GenericPatch>{};
}

std::string failure(const Root& root, const GenericCommand& c)
{
    auto r = reduce(root, c);
    return r ? std::string("<no error>") : r.error().display();
}

// ---- routing ----------------------------------------------------------------

TEST(Routing, ScopeSelectsTheEntityReducers)
{
    const Root root = sample_root();
    struct Case {
        const char* name;
        GenericCommand command;
        std::vector<std::size_t> kinds;
    };
    const std::vector<Case> cases = {
        {"take.name.update via clip scope reaches the take",
         command(K::TakeNameUpdate{"T"}, Scope(ClipScope{"p", "s", "t", "c"})), {kind_index<TakePatch>()}},
        {"take scope of an absent take", command(K::TakeNameUpdate{"T"}, Scope(TakeScope{"p", "s", "zz"})), {}},
        {"scene scope of an absent project", command(K::ProjectSceneNameUpdate{"x"}, Scope(SceneScope{"zz", "s"})), {}},
        {"media command with a scene scope", command(K::MediaStatusUpdate{MediaStatus::Ready{}}, Scope(SceneScope{"p", "s"})), {}},
        {"media command with its media scope", command(K::MediaDurationUpdate{2.5}, Scope(MediaScope{"p", "m"})),
         {kind_index<MediaPatch>()}},
        {"notification.update of an unknown notification",
         command(K::NotificationUpdate{NotificationUpdate{"t"}}, Scope(NotificationScope{"zz"})), {}},
        {"an existing source scope does nothing", command(K::TakeNameUpdate{"T"}, Scope(SourceScope{"cam"})), {}},
        {"project.close shown: root patch before app patch", command(K::ProjectClose{}, Scope(ProjectScope{"p"})),
         {kind_index<RootPatch>()}},
        {"loading session status", command(K::ProjectLoadingSessionStatusUpdate{ProjectLoadingSessionStatus::Loading{0.5, {}}},
                                           Scope(ProjectLoadingSessionScope{"ls"})),
         {kind_index<ProjectLoadingSessionPatch>()}},
        {"loading session: other commands record nothing",
         command(K::TakeNameUpdate{"T"}, Scope(ProjectLoadingSessionScope{"ls"})), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(kinds(ok(root, c.command)), c.kinds) << c.name;

    Root shown = root;
    shown.app.active_screen = ActiveScreen::Project{"p"};
    EXPECT_EQ(kinds(ok(shown, command(K::ProjectClose{}, Scope(ProjectScope{"p"})))),
              (std::vector<std::size_t>{kind_index<RootPatch>(), kind_index<AppPatch>()}));
}

TEST(Routing, SceneReducerErrorDiscardsEveryPatch)
{
    Root root = sample_root();
    EXPECT_EQ(failure(root, command(K::TakeDelete{}, Scope(SceneScope{"p", "s"}))), "No take id in scope");
    auto patches = ok(root, command(K::TakeDelete{}, Scope(ClipScope{"p", "s", "t", "c"})));
    const auto scene = only<ScenePatch>(patches);
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->takes_mremove, std::vector<std::string>{"t"});
}

TEST(Routing, RootSteps)
{
    const Root root = default_root();
    auto player = ok(root, command(K::PlayerUpdate{1.5, 3.0, PlayerStatus{}}));
    const auto p = only<PlayerPatch>(player);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->time, 1.5);
    EXPECT_EQ(p->duration, 3.0);
    EXPECT_TRUE(p->status.has_value());
    EXPECT_FALSE(p->session_id.has_value());

    // The current value is still recorded.
    auto font = ok(root, command(K::TeleprompterFontSizeUpdate{root.teleprompter.font_size}));
    ASSERT_TRUE(only<TeleprompterPatch>(font));

    auto window = ok(root, command(K::WindowsTeleprompterWindowUpdate{std::nullopt}));
    const auto w = only<WindowsPatch>(window);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->teleprompter_window.has_value());
    EXPECT_FALSE(w->teleprompter_window->has_value());
}

// ---- application ------------------------------------------------------------

std::optional<ActiveScreen> recorded_screen(const std::vector<GenericPatch>& patches)
{
    const auto app = only<AppPatch>(patches);
    return app && app->active_screen ? app->active_screen : std::nullopt;
}

TEST(AppReducer, ProjectCloseMovesTheActiveScreen)
{
    Root root = sample_root();
    root.app.active_screen = ActiveScreen::Project{"p"};
    auto screen = recorded_screen(ok(root, command(K::ProjectClose{}, Scope(ProjectScope{"p"}))));
    ASSERT_TRUE(screen);
    EXPECT_TRUE(std::holds_alternative<ActiveScreen::NewProject>(screen->value));

    root.projects.emplace("q", project_with_id("q"));
    screen = recorded_screen(ok(root, command(K::ProjectClose{}, Scope(ProjectScope{"p"}))));
    ASSERT_TRUE(screen);
    ASSERT_TRUE(std::holds_alternative<ActiveScreen::Project>(screen->value));
    EXPECT_EQ(std::get<ActiveScreen::Project>(screen->value).id, "q");

    EXPECT_FALSE(recorded_screen(ok(root, command(K::ProjectClose{}, Scope(ProjectScope{"q"})))));
}

TEST(AppReducer, Errors)
{
    const Root root = sample_root();
    struct Case {
        GenericCommand command;
        const char* message;
    };
    const std::vector<Case> cases = {
        {command(K::ProjectFocus{}, Scope(ProjectScope{"zz"})), "Project not found"},
        {command(K::ProjectFocus{}), "Expected a project scope"},
        {command(K::ProjectFocus{}, Scope(SceneScope{"p", "s"})), "Expected a project scope"},
        {command(K::ProjectClose{}), "Expected a project scope"},
        {command(K::ProjectLoadingSessionClose{}), "Expected a project loading session scope"},
        {command(K::NotificationDelete{}), "NotificationDelete command must have a scope"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(root, c.command), c.message);

    const auto screen = recorded_screen(ok(root, command(K::ProjectFocus{}, Scope(ProjectScope{"p"}))));
    ASSERT_TRUE(screen);
    EXPECT_EQ(std::get<ActiveScreen::Project>(screen->value).id, "p");
}

TEST(AppReducer, LoadingSessionCloseOnlyForTheShownSession)
{
    Root root = sample_root();
    root.app.active_screen = ActiveScreen::ProjectLoading{"ls"};
    const auto screen =
        recorded_screen(ok(root, command(K::ProjectLoadingSessionClose{}, Scope(ProjectLoadingSessionScope{"ls"}))));
    ASSERT_TRUE(screen);
    EXPECT_TRUE(std::holds_alternative<ActiveScreen::NewProject>(screen->value));
    EXPECT_FALSE(recorded_screen(ok(root, command(K::ProjectLoadingSessionClose{}, Scope(ProjectLoadingSessionScope{"other"})))));
}

SourceUpdate source_update(std::string id)
{
    SourceUpdate u;
    u.id = id;
    u.name = "New " + id;
    u.kind = SourceKind::Camera{};
    return u;
}

TEST(AppReducer, SourcesUpdate)
{
    const Root root = sample_root();
    auto hard = ok(root, command(K::SourcesUpdate{{}, {}, true}));
    auto app = only<AppPatch>(hard);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->sources_mremove, (std::vector<std::string>{"cam", "scr"}));

    auto soft = ok(root, command(K::SourcesUpdate{{source_update("mic")}, {"scr"}, std::nullopt}));
    app = only<AppPatch>(soft);
    ASSERT_TRUE(app);
    ASSERT_EQ(app->sources_minsert.count("mic"), 1u);
    EXPECT_EQ(app->sources_minsert.at("mic").name, "New mic");
    EXPECT_EQ(app->sources_mremove, std::vector<std::string>{"scr"});

    EXPECT_TRUE(ok(root, command(K::SourcesUpdate{{}, {}, false})).empty());
}

TEST(AppReducer, AdvicesInsideAProjectAreNotTheApplications)
{
    const Root root = sample_root();
    Advice advice;
    advice.id = "a1";
    EXPECT_FALSE(only<AppPatch>(ok(root, command(K::AdviceCreate{advice}, Scope(SceneScope{"p", "s"})))));
    const auto app = only<AppPatch>(ok(root, command(K::AdviceCreate{advice})));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->advices_minsert.count("a1"), 1u);
}

TEST(AppReducer, WizardDialogOpenIsRecordedEvenWhenOpen)
{
    Root root = default_root();
    root.app.wizard_dialog = WizardDialog{};
    const auto app = only<AppPatch>(ok(root, command(K::AppWizardDialogOpen{WizardDialog{}})));
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->wizard_dialog.has_value());
}

// ---- activity, recent projects, notifications --------------------------------

TEST(ActivityReducer, SkipsResetKeepsGetStarted)
{
    const auto a = only<ActivityPatch>(ok(default_root(), command(K::AppWizardDialogSkipsReset{})));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->has_skipped_screen_recording_permissions, false);
    EXPECT_EQ(a->has_skipped_camera_permissions, false);
    EXPECT_EQ(a->has_skipped_microphone_permissions, false);
    EXPECT_EQ(a->has_skipped_accessibility_permissions, false);
    EXPECT_FALSE(a->has_clicked_get_started.has_value());
}

TEST(ActivityReducer, LatestBackgroundKindSetsItsVariantSlot)
{
    const BackgroundKind solid = BackgroundKind::Solid{RgbColor{1, 2, 3}};
    const auto a = only<ActivityPatch>(ok(default_root(), command(K::AppActivityLatestBackgroundKindUpdate{solid})));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->latest_background_kind.has_value());
    EXPECT_TRUE(a->latest_solid_background_kind.has_value());
    EXPECT_FALSE(a->latest_gradient_background_kind.has_value());
}

TEST(ActivityReducer, LatestSourceConfigsInSeqOrder)
{
    const Root root = sample_root();
    const auto a = only<ActivityPatch>(ok(root, command(K::AppActivityLatestProjectSourcesConfigsUpdate{"p"})));
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->latest_project_sources_configs.has_value());
    std::vector<std::string> order;
    for (const auto& config : *a->latest_project_sources_configs) order.push_back(config.preferred_source_affinities.at(0));
    EXPECT_EQ(order, (std::vector<std::string>{"aff3", "aff2", "aff1"}));

    EXPECT_TRUE(ok(root, command(K::AppActivityLatestProjectSourcesConfigsUpdate{"zz"})).empty());
}

TEST(RecentProjectsReducer, StatusAloneOrBoth)
{
    auto r = only<RecentProjectsPatch>(ok(default_root(), command(K::RecentProjectsStatusUpdate{RecentProjectsStatus::Loaded{}})));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->status.has_value());
    EXPECT_FALSE(r->projects.has_value());
    r = only<RecentProjectsPatch>(ok(default_root(), command(K::RecentProjectsUpdate{RecentProjectsStatus::Loaded{}, {}})));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->status.has_value());
    EXPECT_TRUE(r->projects.has_value());
}

TEST(NotificationReducer, UpdateSlots)
{
    const Root root = sample_root();
    const Scope scope = NotificationScope{"n"};
    auto update = [&](NotificationUpdate u) {
        return only<NotificationPatch>(ok(root, command(K::NotificationUpdate{std::move(u)}, scope)));
    };
    NotificationUpdate both;
    both.description = "D";
    both.clear_description = true;
    auto n = update(both);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->description, std::optional<std::optional<std::string>>(std::string("D")));

    NotificationUpdate clears;
    clears.clear_description = true;
    clears.clear_progress = true;
    n = update(clears);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->description, std::optional<std::optional<std::string>>(std::in_place));
    EXPECT_EQ(n->progress, std::optional<std::optional<double>>(std::in_place));
    EXPECT_FALSE(n->title.has_value());

    EXPECT_FALSE(update(NotificationUpdate{}));

    Root closed = root;
    closed.app.notifications.at("n").closed = true;
    n = only<NotificationPatch>(ok(closed, command(K::NotificationClose{}, scope)));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->closed, true);
    EXPECT_FALSE(only<NotificationPatch>(ok(root, command(K::NotificationClose{}))));
}

// ---- capture and feedback reporting -------------------------------------------

TEST(CaptureReducer, ErrorsAreKeptFreeOfDuplicates)
{
    Root root = default_root();
    root.capture.errors = {CaptureError{CaptureErrorCategory::Other{"boom"}, "a"},
                           CaptureError{CaptureErrorCategory::Disconnected{}, "a"}};
    struct Case {
        const char* name;
        CaptureError error;
        bool appended;
    };
    const std::vector<Case> cases = {
        {"same Other message and source", {CaptureErrorCategory::Other{"boom"}, "a"}, false},
        {"other Other message", {CaptureErrorCategory::Other{"bang"}, "a"}, true},
        {"Disconnected without source", {CaptureErrorCategory::Disconnected{}, std::nullopt}, true},
        {"Disconnected same source", {CaptureErrorCategory::Disconnected{}, "a"}, false},
        {"Disconnected other source", {CaptureErrorCategory::Disconnected{}, "b"}, true},
    };
    for (const auto& c : cases) {
        const auto patch = only<CapturePatch>(ok(root, command(K::CaptureErrorsAdd{c.error})));
        EXPECT_EQ(patch.has_value(), c.appended) << c.name;
        if (patch) {
            ASSERT_TRUE(patch->errors.has_value());
            EXPECT_EQ(patch->errors->size(), 3u) << c.name;
            EXPECT_TRUE(patch->errors->back() == c.error) << c.name;
        }
    }
}

TEST(CaptureReducer, ReadySourcesAndReset)
{
    Root root = default_root();
    root.capture.ready_sources = {"a"};
    EXPECT_FALSE(only<CapturePatch>(ok(root, command(K::CaptureReadySourcesAdd{"a"}))));
    const auto added = only<CapturePatch>(ok(root, command(K::CaptureReadySourcesAdd{"b"})));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->ready_sources, (std::optional<std::vector<std::string>>{{"a", "b"}}));

    const auto reset = only<CapturePatch>(ok(default_root(), command(K::CaptureReset{})));
    ASSERT_TRUE(reset);
    EXPECT_TRUE(reset->ready_sources.has_value() && reset->ready_sources->empty());
    EXPECT_TRUE(reset->errors.has_value() && reset->errors->empty());
}

std::optional<std::optional<FeedbackReportDraft>> recorded_draft(const Root& root, const GenericCommand& c)
{
    const auto f = only<FeedbackReportingPatch>(ok(root, c));
    if (!f || !f->draft) return std::nullopt;
    return *f->draft;
}

TEST(FeedbackReducer, AttachmentsAreUniqueAndAtMostTen)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 12; ++i) paths.push_back("/f" + std::to_string(i));
    paths.insert(paths.begin() + 1, "/f0");
    auto draft = recorded_draft(default_root(), command(K::FeedbackReportingAttachmentAdd{paths}));
    ASSERT_TRUE(draft && *draft);
    ASSERT_EQ((*draft)->attachment_paths.size(), 10u);
    EXPECT_EQ((*draft)->attachment_paths.front(), "/f0");
    EXPECT_EQ((*draft)->attachment_paths.back(), "/f9");
    EXPECT_FALSE((*draft)->kind.has_value());

    Root root = default_root();
    root.feedback_reporting.draft = FeedbackReportDraft{FeedbackReportKind::Bug, "d", "e", {"/a", "/b", "/a"}};
    draft = recorded_draft(root, command(K::FeedbackReportingAttachmentRemove{{"/a", "/zz"}}));
    ASSERT_TRUE(draft && *draft);
    EXPECT_EQ((*draft)->attachment_paths, std::vector<std::string>{"/b"});
}

TEST(FeedbackReducer, DialogAndStatus)
{
    Root root = default_root();
    root.feedback_reporting.draft = FeedbackReportDraft{FeedbackReportKind::Bug, "d", "e", {"/a"}};

    auto opened = recorded_draft(root, command(K::FeedbackReportingDialogOpen{std::nullopt}));
    ASSERT_TRUE(opened && *opened);
    EXPECT_FALSE((*opened)->kind.has_value());
    EXPECT_EQ((*opened)->description, "d");
    EXPECT_EQ((*opened)->attachment_paths, std::vector<std::string>{"/a"});

    const auto closed = only<FeedbackReportingPatch>(ok(root, command(K::FeedbackReportingDialogClose{})));
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->is_dialog_open, false);
    EXPECT_FALSE(closed->draft.has_value());
    EXPECT_FALSE(closed->status.has_value());

    const auto success = only<FeedbackReportingPatch>(
        ok(root, command(K::FeedbackReportingStatusUpdate{FeedbackReportingStatus::Success{}})));
    ASSERT_TRUE(success);
    ASSERT_TRUE(success->draft.has_value());
    EXPECT_FALSE(success->draft->has_value());

    const auto pending = only<FeedbackReportingPatch>(
        ok(root, command(K::FeedbackReportingStatusUpdate{FeedbackReportingStatus::Pending{0.5}})));
    ASSERT_TRUE(pending);
    ASSERT_TRUE(pending->draft.has_value() && pending->draft->has_value());
    EXPECT_TRUE(**pending->draft == *root.feedback_reporting.draft);
}

// ---- project entities -----------------------------------------------------------

TEST(ProjectSourceReducer, BindingRecordsAffinities)
{
    const Root root = sample_root();
    const Scope scope = ProjectSourceScope{"p", "ps1"};
    struct Case {
        std::optional<std::string> source;
        std::vector<std::string> affinities;
    };
    const std::vector<Case> cases = {
        {"cam", {"cam", "FaceTime"}},
        {"scr", {"Display 1"}},
        {"unknown", {}},
        {std::nullopt, {}},
    };
    for (const auto& c : cases) {
        const auto ps = only<ProjectSourcePatch>(ok(root, command(K::ProjectSourceBindingUpdate{c.source, std::nullopt}, scope)));
        ASSERT_TRUE(ps);
        EXPECT_EQ(ps->binded_source, std::optional<std::optional<std::string>>(c.source));
        EXPECT_EQ(ps->preferred_source_affinities, std::optional<std::vector<std::string>>(c.affinities));
        EXPECT_EQ(ps->preferred_source_configuration, std::optional<std::optional<SourceConfiguration>>(std::in_place));
    }
}

TEST(SceneReducer, ScriptUpdateStampsTheClock)
{
    const Root root = sample_root();
    const auto c = command(K::ProjectSceneScriptUpdate{dravel_rich_text::RichText{}}, Scope(SceneScope{"p", "s"}));
    auto patches = reduce(root, c);
    ASSERT_TRUE(patches);
    const auto scene = only<ScenePatch>(*patches);
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->last_script_update, std::optional<std::optional<double>>(1'700'000'000.25));
    EXPECT_TRUE(scene->script.has_value());

    auto before_epoch = engine::Env::seeded(1, -5.0);
    auto refused = reduce(root, c, before_epoch);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "System time is before the Unix epoch");
}

TEST(EntityReducers, SlotsRecordedAsGiven)
{
    const Root root = sample_root();
    const auto media = only<MediaPatch>(
        ok(root, command(K::MediaLocationUpdate{"/new", std::nullopt}, Scope(MediaScope{"p", "m"}))));
    ASSERT_TRUE(media);
    EXPECT_EQ(media->location, std::optional<std::optional<std::string>>(std::string("/new")));
    EXPECT_EQ(media->cursor_tracking_location, std::optional<std::optional<std::string>>(std::in_place));

    const auto playback = only<PlaybackPatch>(
        ok(root, command(K::PlaybackUpdate{1.0, 2.0, PlaybackStatus::Playing, std::nullopt}, Scope(PlaybackScope{"p"}))));
    ASSERT_TRUE(playback);
    EXPECT_EQ(playback->time, 1.0);
    EXPECT_EQ(playback->duration, 2.0);
    EXPECT_TRUE(playback->status.has_value());
    EXPECT_EQ(playback->video_metadata, std::optional<std::optional<VideoMetadata>>(std::in_place));

    const auto take = only<TakePatch>(ok(root, command(K::TakeNameUpdate{std::nullopt}, Scope(TakeScope{"p", "s", "t"}))));
    ASSERT_TRUE(take);
    EXPECT_EQ(take->name, std::optional<std::optional<std::string>>(std::in_place));

    const auto bg = BackgroundKind::Solid{RgbColor{9, 9, 9}};
    auto background = ok(root, command(K::ProjectTimelineBackgroundMainKindUpdate{bg}, Scope(ProjectScope{"p"})));
    ASSERT_EQ(background.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ProjectBackgroundScope>(background[0].scope.value));
}

TEST(EntityReducers, PluggedProjectReducerRunsInsteadOfTheDefault)
{
    Store store;
    store.root = sample_root();
    engine::Reducers reducers;
    reducers.env = test_env();
    int calls = 0;
    reducers.project = [&](const Project& project, const Root& root, const std::string& id, const GenericCommand& c,
                           engine::Patches& patches, const engine::Env& env) -> engine::Step {
        ++calls;
        if (c.kind.holds<K::ProjectDelete>()) return dravel_error::fail("refused");
        return dravel_store::store::project::dispatch_nested_command(project, root, id, c, patches, env);
    };
    auto patches = engine::reduce(store, command(K::TakeNameUpdate{"x"}, Scope(TakeScope{"p", "s", "t"})), reducers);
    ASSERT_TRUE(patches);
    EXPECT_EQ(kinds(*patches), std::vector<std::size_t>{kind_index<TakePatch>()});
    auto refused = engine::reduce(store, command(K::ProjectDelete{}, Scope(ProjectScope{"p"})), reducers);
    ASSERT_FALSE(refused);
    EXPECT_EQ(calls, 2);
}

// ---- values and environment ------------------------------------------------------

using store::project::utils::scene_names::audio_source_label;
using store::project::utils::scene_names::source_label;

TEST(Labels, VideoAndAudioSources)
{
    EXPECT_EQ(source_label(LayoutSource{VideoContentKind::Screen, 0}), "Screen:0");
    EXPECT_EQ(source_label(LayoutSource{std::nullopt, 3}), "Unknown:3");
    EXPECT_EQ(source_label(LayoutSource{VideoContentKind::Camera, -1}), "Camera:-1");
    EXPECT_EQ(audio_source_label(AudioContentKind::Microphone, 0), "Microphone:0");
    EXPECT_EQ(audio_source_label(std::nullopt, 2), "Unknown:2");
}

TEST(LayoutUpdate, AppliesOnlyToLayoutSegments)
{
    const LayoutKind fullscreen = LayoutKind::CameraFullscreen{LayoutSource{VideoContentKind::Camera, 1}};
    const LayoutKind custom = LayoutKind::Custom{{CustomLayoutSource{"x", 0.1, 0.2, 0.3, 0.4, 0.0, true, std::nullopt}}};
    struct Case {
        const char* name;
        LayoutUpdate update;
        std::optional<LayoutKind> expected;
    };
    const std::vector<Case> cases = {
        {"reset wins over a given kind", LayoutUpdate{custom, true}, std::nullopt},
        {"a given kind replaces", LayoutUpdate{custom, false}, custom},
        {"nothing given keeps", LayoutUpdate{std::nullopt, std::nullopt}, fullscreen},
    };
    for (const auto& c : cases) {
        SceneTimelineSegmentKind kind = SceneTimelineSegmentKind::Layout{fullscreen};
        apply_to_segment_kind(c.update, kind);
        const auto& layout = std::get<SceneTimelineSegmentKind::Layout>(kind.value);
        EXPECT_TRUE(layout.layout_kind == c.expected) << c.name;
    }
    SceneTimelineSegmentKind zoom = SceneTimelineSegmentKind::ScreenZoom{};
    apply_to_segment_kind(LayoutUpdate{custom, true}, zoom);
    EXPECT_TRUE(std::holds_alternative<SceneTimelineSegmentKind::ScreenZoom>(zoom.value));
}

TEST(Env, SeededUuidsAreVersion4AndReproducible)
{
    auto a = engine::Env::seeded(42, 0.0);
    auto b = engine::Env::seeded(42, 0.0);
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string id = engine::new_uuid_v4(a);
        EXPECT_EQ(id, engine::new_uuid_v4(b));
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[8], '-');
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(Env, UnixTimeKeepsNanoseconds)
{
    auto t = engine::unix_time(engine::Env::seeded(0, 12.5));
    ASSERT_TRUE(t);
    EXPECT_DOUBLE_EQ(*t, 12.5);
    EXPECT_FALSE(engine::unix_time(engine::Env::seeded(0, -0.5)));
}

} // namespace
