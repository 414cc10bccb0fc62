#include <gtest/gtest.h>

#include <dravel_json/codec.hpp>
#include <dravel_store/store.hpp>

#include "dravel_store_persistence/project.hpp"
#include "fixture.hpp"
#include "sample_project.hpp"

namespace ds = dravel_store;
using namespace dravel_store_persistence;
using dravel_sqlite_manager::Row;
using dravel_test::TempDir;
using dravel_test::full_project;

namespace {

std::string one_text(const project::ProjectDatabase& db, const std::string& sql)
{
    auto tx = db.manager.acquire();
    std::string out;
    (void)tx->connection().query(sql, {}, [&](const Row& r) {
        out = r.is_null(0) ? "NULL" : r.text(0);
        return false;
    });
    return out;
}

std::int64_t count(const project::ProjectDatabase& db, const std::string& table)
{
    auto tx = db.manager.acquire();
    std::int64_t n = -1;
    (void)tx->connection().query("SELECT COUNT(*) FROM " + table, {}, [&](const Row& r) { n = r.int64(0); });
    return n;
}

void exec(const project::ProjectDatabase& db, const std::string& sql)
{
    auto tx = db.manager.acquire();
    ASSERT_TRUE(tx->connection().execute_batch(sql));
    ASSERT_TRUE(tx->commit());
}

} // namespace

TEST(ProjectDb, EmptyProjectRowsAndDefaults)
{
    TempDir dir;
    auto db = project::open(dir.file("project.dvproj"));
    ASSERT_TRUE(db) << db.error().display();
    auto never_saved = project::load(*db);
    ASSERT_FALSE(never_saved);
    EXPECT_FALSE(project::load_name(*db));

    ds::Project p = ds::new_project();
    p.id = "p";
    p.name = "Empty";
    ASSERT_TRUE(project::save(*db, p));
    EXPECT_EQ(count(*db, "projects"), 1);
    EXPECT_EQ(count(*db, "project_timeline"), 1);
    for (const char* t : {"scenes", "takes", "clips", "scene_timeline_segments", "medias", "project_sources"}) {
        EXPECT_EQ(count(*db, t), 0) << t;
    }
    EXPECT_EQ(one_text(*db, "SELECT background FROM project_timeline"),
              R"({"main_kind":{"kind":"Gradient","start":{"r":117,"g":58,"b":136},"end":{"r":204,"g":43,"b":90}}})");
    EXPECT_EQ(one_text(*db, "SELECT render_target FROM projects"), R"({"template":"youtube","width":1920,"height":1080})");
    EXPECT_EQ(*project::load_name(*db), "Empty");

    // Missing or NULL background and render target give the defaults.
    exec(*db, "DELETE FROM project_timeline; UPDATE projects SET render_target = NULL");
    auto loaded = project::load(*db);
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(loaded->timeline, ds::new_project().timeline);
    EXPECT_EQ(loaded->render_target, ds::default_render_target());
}

TEST(ProjectDb, RoundTripKeepsEverySavedField)
{
    TempDir dir;
    auto db = project::open(dir.file("project.dvproj"));
    ASSERT_TRUE(db);
    const ds::Project p = full_project();
    ASSERT_TRUE(project::save(*db, p));
    ASSERT_TRUE(project::save(*db, p));  // saving twice leaves the same rows
    EXPECT_EQ(count(*db, "scene_timeline_segments"), 9);
    auto back = project::load(*db);
    ASSERT_TRUE(back) << back.error().detailed();
    EXPECT_EQ(*back, p) << dravel_json::debug_string(*back);

    EXPECT_EQ(one_text(*db, "SELECT kind FROM scene_timeline_segments WHERE id = 'corner'"),
              R"({"kind":"Layout","layout_kind":{"kind":"ScreenWithCameraCorner","screen_source":{"content_kind":{"kind":"Screen"},"layer_index":0},)"
              R"("camera_source":{"content_kind":{"kind":"Camera"},"layer_index":1},"screen_position":null,"screen_size":null,)"
              R"("screen_radius":null,"camera_corner":null,"camera_position":null,"camera_size":null,"camera_radius":null}})");
    EXPECT_EQ(one_text(*db, "SELECT preferred_source_affinities FROM project_sources WHERE id = 'ps2'"), "[]");
    EXPECT_EQ(one_text(*db, "SELECT script FROM scenes WHERE id = 's2'"), "NULL");
}

TEST(ProjectDb, LegacyCustomLayoutSourcesBecomeRatios)
{
    TempDir dir;
    auto db = project::open(dir.file("project.dvproj"));
    ds::Project p = ds::new_project();
    p.id = "p";
    ASSERT_TRUE(project::save(*db, p));
    exec(*db, R"(INSERT INTO scenes (id, project_id, seq, name, script) VALUES ('s', 'p', 'O', NULL, NULL);
        INSERT INTO scene_timeline_segments VALUES ('l', 's', 0, 1, 0, NULL,
          '{"kind":"Layout","layout_kind":{"kind":"Custom","sources":[{"id":"a","x":960,"y":540,"width":480,"height":270,"border_radius":27},{"id":"b","x":0},{"id":"c","x_ratio":0.3},{"id":"d"}]}}',
          0, 0);)");
    auto loaded = project::load(*db);
    ASSERT_TRUE(loaded) << loaded.error().display();
    const auto& kind = loaded->scenes.at("s").timeline.segments.at("l").kind;
    const auto& layout = std::get<ds::SceneTimelineSegmentKind::Layout>(kind.value);
    const auto& sources = std::get<ds::LayoutKind::Custom>(layout.layout_kind->value).sources;
    ASSERT_EQ(sources.size(), 4u);
    auto ratios = [](const ds::CustomLayoutSource& s) {
        return std::vector<double>{s.x_ratio, s.y_ratio, s.width_ratio, s.height_ratio, s.border_radius_ratio};
    };
    EXPECT_EQ(ratios(sources[0]), (std::vector<double>{0.5, 0.5, 0.25, 0.25, 0.025}));
    EXPECT_EQ(ratios(sources[1]), (std::vector<double>{0.0, 0.0, 1000.0 / 1920.0, 1000.0 / 1080.0, 0.0}));
    EXPECT_EQ(ratios(sources[2]), (std::vector<double>{0.3, 0.1, 0.8, 0.8, 0.0}));
    EXPECT_EQ(ratios(sources[3]), (std::vector<double>{0.1, 0.1, 0.8, 0.8, 0.0}));
}

TEST(ProjectDb, DamagedFilesFailWithTheirPlace)
{
    struct Case {
        const char* damage;
        const char* error;
    };
    const Case cases[] = {
        {"UPDATE takes SET started_at = NULL", "Damaged project: takes.started_at holds no value"},
        {"UPDATE scene_timeline_segments SET segment_order = NULL WHERE id = 'v'",
         "Damaged project: scene_timeline_segments.segment_order holds no value"},
        {"UPDATE scene_timeline_segments SET kind = NULL WHERE id = 'v'",
         "Damaged project: scene_timeline_segments.kind holds no value"},
        {"UPDATE clips SET start_offset = 'soon'", "Failed to decode column clips.start_offset: expected REAL, found TEXT"},
        {"UPDATE medias SET status = '{\"kind\":\"Lost\"}' WHERE id = 'm1'", "Failed to read column medias.status"},
        // Text the store could not hold: it must be UTF-8 (an id, a name, a parent's key).
        {"UPDATE scenes SET name = CAST(x'496e74726fff' AS TEXT)", "Failed to decode column scenes.name: invalid UTF-8 text"},
        {"UPDATE clips SET id = CAST(x'63c0af' AS TEXT) WHERE id = 'c1'",
         "Failed to decode column clips.id: invalid UTF-8 text"},
        {"UPDATE projects SET name = CAST(x'eda080' AS TEXT)", "Failed to decode column projects.name: invalid UTF-8 text"},
        {"UPDATE project_sources SET seq = CAST(x'4f80' AS TEXT)",
         "Failed to decode column project_sources.seq: invalid UTF-8 text"},
        // SQLite stores 9e999 as an infinity; the store could not write it back.
        {"UPDATE takes SET started_at = 9e999", "Damaged project: takes.started_at holds +Inf, not a finite number"},
        {"UPDATE clips SET duration = -9e999 WHERE id = 'c1'",
         "Damaged project: clips.duration holds -Inf, not a finite number"},
        {"UPDATE scene_timeline_segments SET start = 9e999 WHERE id = 'v'",
         "Damaged project: scene_timeline_segments.start holds +Inf, not a finite number"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto db = project::open(dir.file("project.dvproj"));
        ASSERT_TRUE(project::save(*db, full_project()));
        exec(*db, c.damage);
        auto loaded = project::load(*db);
        ASSERT_FALSE(loaded) << c.damage;
        EXPECT_EQ(loaded.error().display(), c.error);
    }
}

TEST(ProjectDb, RefusesToSaveOverAnotherProject)
{
    TempDir dir;
    auto db = project::open(dir.file("project.dvproj"));
    ds::Project a = full_project();
    ASSERT_TRUE(project::save(*db, a));
    ds::Project b = ds::new_project();
    b.id = "other";
    auto r = project::save(*db, b);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("another project (p1)"), std::string::npos) << r.error().display();
    EXPECT_EQ(*project::load(*db), a);
}

TEST(ProjectDb, InterruptedSaveKeepsThePreviousRows)
{
    TempDir dir;
    auto db = project::open(dir.file("project.dvproj"));
    const ds::Project before = full_project();
    ASSERT_TRUE(project::save(*db, before));
    // The tenth row written fails.
    exec(*db, "CREATE TABLE inserted (n INTEGER); INSERT INTO inserted VALUES (0);"
              "CREATE TRIGGER t1 BEFORE INSERT ON scene_timeline_segments BEGIN UPDATE inserted SET n = n + 1; END;"
              "CREATE TRIGGER t2 BEFORE INSERT ON scene_timeline_segments WHEN (SELECT n FROM inserted) >= 3 "
              "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    ds::Project changed = before;
    changed.name = "Changed";
    auto r = project::save(*db, changed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "disk full");
    exec(*db, "DROP TRIGGER t1; DROP TRIGGER t2;");
    EXPECT_EQ(*project::load(*db), before);
}

TEST(ProjectDb, RowsOfNoLoadedParentAreNeverRead)
{
    TempDir dir;
    auto db = project::open(dir.file("project.dvproj"));
    const ds::Project p = full_project();
    ASSERT_TRUE(project::save(*db, p));
    // Damaged rows that belong to no loaded scene or take (another project's
    // scene, a take of nothing, a NULL parent) do not fail the load.
    exec(*db, R"(INSERT INTO scenes VALUES ('other-scene', 'other-project', 'O', NULL, 'not json');
        INSERT INTO takes VALUES ('orphan-take', 'other-scene', NULL, NULL, NULL);
        INSERT INTO clips VALUES ('orphan-clip', 'orphan-take', NULL, NULL, 'soon', NULL);
        INSERT INTO clips VALUES ('null-parent', NULL, NULL, NULL, NULL, NULL);
        INSERT INTO scene_timeline_segments VALUES ('orphan-seg', 'other-scene', 0, 1, 0, NULL, 'garbage', 0, 0);
        INSERT INTO scene_timeline_segments VALUES ('numbered', 7, 0, 1, 0, NULL, NULL, 0, 0);)");
    auto loaded = project::load(*db);
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(*loaded, p);

    // The same damage under a loaded take fails the load.
    exec(*db, "UPDATE clips SET take_id = 't1' WHERE id = 'orphan-clip'");
    auto damaged = project::load(*db);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().display(), "Damaged project: clips.media holds no value");
}

TEST(ProjectDb, NameThatIsNotUtf8FailsLoadName)
{
    TempDir dir;
    auto db = project::open(dir.file("project.dvproj"));
    ASSERT_TRUE(project::save(*db, full_project()));
    exec(*db, "UPDATE projects SET name = CAST(x'ff' AS TEXT)");
    auto name = project::load_name(*db);
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error().display(), "Failed to decode column projects.name: invalid UTF-8 text");
}

TEST(ProjectDb, EveryTableMustBeAPlainTable)
{
    for (const char* table : {"projects", "scenes", "takes", "clips", "scene_timeline_segments", "medias",
                              "project_sources", "project_timeline"}) {
        TempDir dir;
        auto db = project::open(dir.file("project.dvproj"));
        ASSERT_TRUE(project::save(*db, full_project()));
        const std::string t = table;
        exec(*db, "ALTER TABLE " + t + " RENAME TO kept_" + t + "; CREATE VIEW " + t + " AS SELECT * FROM kept_" + t);
        auto loaded = project::load(*db);
        ASSERT_FALSE(loaded) << table;
        EXPECT_EQ(loaded.error().display(), "Damaged project: " + t + " is a view, not a table");
        auto name = project::load_name(*db);
        ASSERT_FALSE(name) << table;
        EXPECT_EQ(name.error().display(), "Damaged project: " + t + " is a view, not a table");
    }

    // A view over an endless query in place of the scenes: refused, never run.
    TempDir dir;
    auto db = project::open(dir.file("project.dvproj"));
    ASSERT_TRUE(project::save(*db, full_project()));
    exec(*db, "DROP TABLE scenes; CREATE VIEW scenes AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
              "SELECT 'x' || i AS id, 'p1' AS project_id, 'O' AS seq, NULL AS name, NULL AS script FROM n");
    auto endless = project::load(*db);
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().display(), "Damaged project: scenes is a view, not a table");

    // Nor a virtual table, whose rows come from a module's code.
    exec(*db, "DROP VIEW scenes; CREATE VIRTUAL TABLE scenes USING fts5(id, project_id, seq, name, script)");
    auto virtual_table = project::load(*db);
    ASSERT_FALSE(virtual_table);
    EXPECT_EQ(virtual_table.error().display(), "Damaged project: scenes is a virtual table");
}

TEST(ProjectDb, LoadWorkIsBounded)
{
    TempDir dir;
    auto db = project::open(dir.file("project.dvproj"));
    const ds::Project p = full_project();
    ASSERT_TRUE(project::save(*db, p));
    // Many rows of no loaded scene: read, never decoded, and counted.
    exec(*db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
              "INSERT INTO scene_timeline_segments SELECT 'x' || i, 'none', 0, 1, 0, NULL, 'null', 0, 0 FROM n");
    auto stopped = project::load(*db, project::LoadLimits{50'000});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().display(),
              "Damaged project: reading it took more than 50000 database steps, far more than any project needs");
    EXPECT_EQ(stopped.error().root_cause().display(), "interrupted");

    // The limit ends with the load: the same pool then loads in full.
    auto loaded = project::load(*db);
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(*loaded, p);
}
