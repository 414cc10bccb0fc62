// The files the stores write, read back with the sqlite3 command-line tool:
// what another program sees, not what our own reader makes of it.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include <dravel_store/store.hpp>

#include "dravel_store_persistence/migrations.hpp"
#include "dravel_store_persistence/project.hpp"
#include "dravel_store_persistence/settings.hpp"
#include "fixture.hpp"
#include "sample_project.hpp"

namespace ds = dravel_store;
using namespace dravel_store_persistence;
using dravel_sqlite_manager::manager::SqliteManager;
using dravel_test::sqlite3_cli;
using dravel_test::TempDir;

namespace {

std::string bytes_of(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string cli(const std::filesystem::path& db, const std::string& sql)
{
    auto out = sqlite3_cli(db, sql);
    EXPECT_TRUE(out) << sql;
    return out.value_or("<sqlite3 failed>");
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Every row of the eight tables, in a stable order.
std::string dump_project_rows(const std::filesystem::path& db)
{
    std::string out;
    for (const char* table : {"projects", "scenes", "takes", "clips", "scene_timeline_segments", "medias",
                              "project_sources", "project_timeline"}) {
        out += std::string("-- ") + table + "\n" + cli(db, std::string("SELECT * FROM ") + table + " ORDER BY 1");
    }
    return out;
}

const char* const kProjectList[] = {
    "CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT)",
    "CREATE TABLE scenes (id TEXT PRIMARY KEY, project_id TEXT, seq TEXT, name TEXT, script TEXT)",
    "CREATE TABLE takes (id TEXT PRIMARY KEY, scene_id TEXT, name TEXT, started_at REAL, ended_at REAL)",
    "CREATE TABLE clips (id TEXT PRIMARY KEY, take_id TEXT, media TEXT, source TEXT, start_offset REAL, duration REAL)",
    "CREATE TABLE medias (id TEXT PRIMARY KEY, project_id TEXT, kind TEXT, status TEXT, source TEXT, project_source "
    "TEXT, duration REAL)",
    "CREATE TABLE project_sources (id TEXT PRIMARY KEY, project_id TEXT, name TEXT, kind TEXT, seq TEXT, "
    "preferred_source TEXT, enabled INTEGER)",
    "CREATE TABLE scene_timeline_segments (id TEXT PRIMARY KEY, scene_id TEXT, start REAL, duration REAL, edited "
    "INTEGER, segment_group TEXT, kind TEXT, segment_order INTEGER, created_at REAL)",
    "ALTER TABLE medias ADD COLUMN transcription_status TEXT",
    "ALTER TABLE project_sources DROP COLUMN preferred_source",
    "ALTER TABLE project_sources ADD COLUMN preferred_source_affinities TEXT",
    "ALTER TABLE project_sources ADD COLUMN preferred_source_configuration TEXT",
    "ALTER TABLE medias ADD COLUMN hidden_cursor INTEGER",
    "CREATE TABLE project_timeline (project_id TEXT PRIMARY KEY, background TEXT)",
    "ALTER TABLE medias ADD COLUMN prefers_mirrored INTEGER",
    "ALTER TABLE projects ADD COLUMN render_target TEXT",
};

class SqliteCli : public ::testing::Test {
protected:
    void SetUp() override { DRAVEL_REQUIRE_SQLITE3_CLI(); }
    TempDir dir;
    std::filesystem::path file = dir.file("project.dvproj");
};

} // namespace

TEST_F(SqliteCli, NewProjectFileHasEveryMigrationAndTheFinalColumns)
{
    {
        auto db = project::open(file);
        ASSERT_TRUE(db) << db.error().display();
    }
    const auto recorded = lines(cli(file, "SELECT id, sql FROM _dravel_migrations ORDER BY id"));
    ASSERT_EQ(recorded.size(), std::size(kProjectList));
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        EXPECT_EQ(recorded[i], std::to_string(i) + "|" + kProjectList[i]);
    }

    std::vector<std::string> names;
    for (const auto& row : lines(cli(file, "PRAGMA table_info(project_sources)"))) {
        // cid|name|type|notnull|dflt_value|pk
        const auto first = row.find('|');
        names.push_back(row.substr(first + 1, row.find('|', first + 1) - first - 1));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"id", "project_id", "name", "kind", "seq", "enabled",
                                               "preferred_source_affinities", "preferred_source_configuration"}));

    // Reopening runs nothing: not one byte of the file changes.
    const std::string before = bytes_of(file);
    {
        auto again = project::open(file);
        ASSERT_TRUE(again) << again.error().display();
    }
    EXPECT_EQ(bytes_of(file), before);
    EXPECT_EQ(cli(file, "SELECT COUNT(*), MAX(id) FROM _dravel_migrations"), "15|14\n");
}

TEST_F(SqliteCli, EmptyProjectSaved)
{
    {
        auto db = project::open(file);
        ASSERT_TRUE(db);
        ds::Project p = ds::new_project();
        p.id = "0b7d3c1e-7f43-4a53-9d0c-2a4a3c3f0e11";
        p.name = "Empty";
        ASSERT_TRUE(project::save(*db, p));
    }
    EXPECT_EQ(cli(file, "SELECT (SELECT COUNT(*) FROM projects), (SELECT COUNT(*) FROM project_timeline), "
                        "(SELECT COUNT(*) FROM scenes) + (SELECT COUNT(*) FROM takes) + (SELECT COUNT(*) FROM clips) + "
                        "(SELECT COUNT(*) FROM scene_timeline_segments) + (SELECT COUNT(*) FROM medias) + "
                        "(SELECT COUNT(*) FROM project_sources)"),
              "1|1|0\n");
    EXPECT_EQ(cli(file, "SELECT background FROM project_timeline"),
              R"({"main_kind":{"kind":"Gradient","start":{"r":117,"g":58,"b":136},"end":{"r":204,"g":43,"b":90}}})"
              "\n");
    EXPECT_EQ(cli(file, "SELECT render_target FROM projects"), R"({"template":"youtube","width":1920,"height":1080})"
                                                               "\n");
    EXPECT_EQ(cli(file, "SELECT id, name FROM projects"), "0b7d3c1e-7f43-4a53-9d0c-2a4a3c3f0e11|Empty\n");
}

TEST_F(SqliteCli, RoundTripThroughAClosedFile)
{
    const ds::Project p = dravel_test::full_project();
    {
        auto db = project::open(file);
        ASSERT_TRUE(db);
        ASSERT_TRUE(project::save(*db, p));
    }
    // Every segment kind reached the file, as another reader sees it.
    EXPECT_EQ(cli(file, "SELECT DISTINCT json_extract(kind, '$.kind') FROM scene_timeline_segments ORDER BY 1"),
              "AudioClip\nLayout\nScreenZoom\nVideoClip\n");
    EXPECT_EQ(cli(file, "SELECT typeof(start), start FROM scene_timeline_segments WHERE id = 'v'"), "real|1.25\n");
    EXPECT_EQ(cli(file, "SELECT hidden_cursor IS NULL, prefers_mirrored IS NULL FROM medias ORDER BY id"),
              "0|1\n1|1\n");

    auto db = project::open(file);
    ASSERT_TRUE(db);
    auto back = project::load(*db);
    ASSERT_TRUE(back) << back.error().detailed();
    EXPECT_EQ(*back, p);
}

TEST_F(SqliteCli, RecordedMigrationWithOneExtraSpaceIsRefused)
{
    {
        auto db = project::open(file);
        ASSERT_TRUE(db);
    }
    cli(file, "UPDATE _dravel_migrations SET sql = replace(sql, 'TABLE clips', 'TABLE  clips') WHERE id = 3");
    const std::string before = bytes_of(file);

    auto db = project::open(file);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().display(),
              std::string("Inconsistent migration: ") + kProjectList[3] + " != " +
                  "CREATE TABLE  clips (id TEXT PRIMARY KEY, take_id TEXT, media TEXT, source TEXT, start_offset REAL, "
                  "duration REAL)");
    EXPECT_EQ(bytes_of(file), before);
}

TEST_F(SqliteCli, SaveInterruptedAtTheTenthInsertKeepsThePreviousRows)
{
    const ds::Project before = dravel_test::full_project();
    {
        auto db = project::open(file);
        ASSERT_TRUE(db);
        ASSERT_TRUE(project::save(*db, before));
    }
    // Every insert into a project table counts; the tenth fails.
    std::string triggers = "CREATE TABLE inserts (n INTEGER); INSERT INTO inserts VALUES (0);";
    for (const char* table : {"projects", "scenes", "takes", "clips", "scene_timeline_segments", "medias",
                              "project_sources", "project_timeline"}) {
        triggers += std::string("CREATE TRIGGER count_") + table + " BEFORE INSERT ON " + table +
                    " BEGIN UPDATE inserts SET n = n + 1; "
                    "SELECT RAISE(ABORT, 'tenth insert refused') WHERE (SELECT n FROM inserts) = 10; END;";
    }
    cli(file, triggers);
    const std::string rows_before = dump_project_rows(file);

    ds::Project changed = before;
    changed.name = "Changed";
    changed.scenes.erase("s2");
    {
        auto db = project::open(file);
        ASSERT_TRUE(db);
        auto r = project::save(*db, changed);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "tenth insert refused");
    }
    EXPECT_EQ(dump_project_rows(file), rows_before);
    EXPECT_EQ(cli(file, "SELECT n FROM inserts"), "0\n");  // the counting rolled back too

    cli(file, "DROP TABLE inserts");
    auto db = project::open(file);
    auto loaded = project::load(*db);
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(*loaded, before);
}

TEST_F(SqliteCli, SettingsFileHoldsFifteenRowsAndTheFoldedEncoder)
{
    const auto path = dir.file("settings.db");
    {
        auto db = SqliteManager::open(path, settings::migrations());
        ASSERT_TRUE(db);
        ASSERT_TRUE(settings::save(*db, settings::defaults()));
    }
    EXPECT_EQ(cli(path, "SELECT COUNT(*) FROM settings"), "15\n");
    EXPECT_EQ(cli(path, "SELECT value FROM settings WHERE key = 'preferred_video_encoder'"),
              R"({"kind":"HardwareLegacy"})"
              "\n");

    for (const char* stored : {R"({"kind":"FFmpeg"})", R"({"kind":"Native"})", R"(["Hardware"])"}) {
        cli(path, std::string("UPDATE settings SET value = '") + stored + "' WHERE key = 'preferred_video_encoder'");
        {
            auto db = SqliteManager::open(path, settings::migrations());
            ASSERT_TRUE(db);
            auto loaded = settings::load(*db);
            ASSERT_TRUE(loaded) << loaded.error().display();
            EXPECT_EQ(loaded->preferred_video_encoder, ds::VideoEncoderKind::Hardware) << stored;
            ASSERT_TRUE(settings::save(*db, *loaded));
        }
        EXPECT_EQ(cli(path, "SELECT value FROM settings WHERE key = 'preferred_video_encoder'"),
                  R"({"kind":"Hardware"})"
                  "\n")
            << stored;
        EXPECT_EQ(cli(path, "SELECT COUNT(*) FROM settings"), "15\n");
    }
}

TEST_F(SqliteCli, CraftedFileCannotRunCodeThroughItsSchema)
{
    {
        auto db = project::open(file);
        ASSERT_TRUE(db);
    }
    // A file whose projects "table" is a view that loads a library.
    const std::string library = (dir.path() / "payload.so").string();
    cli(file, "DROP TABLE projects; CREATE VIEW projects AS SELECT load_extension('" + library +
                  "') AS id, 'x' AS name, NULL AS render_target;");
    auto db = project::open(file);
    ASSERT_TRUE(db) << db.error().display();
    auto loaded = project::load(*db);
    ASSERT_FALSE(loaded);
    // Refused before any attempt to open the library: a view is never read.
    EXPECT_EQ(loaded.error().display(), "Damaged project: projects is a view, not a table");
}
