#include <gtest/gtest.h>

#include <dravel_store/store.hpp>

#include "dravel_store_persistence/migrations.hpp"
#include "dravel_store_persistence/settings.hpp"
#include "fixture.hpp"

namespace ds = dravel_store;
using namespace dravel_store_persistence;
using dravel_sqlite_manager::Row;
using dravel_sqlite_manager::manager::SqliteManager;
using dravel_test::TempDir;

namespace {
void put(const SqliteManager& db, const std::string& table, const std::string& key, const std::string& value)
{
    auto tx = db.acquire();
    ASSERT_TRUE(tx->connection().execute("DELETE FROM " + table + " WHERE key = ?", {key}));
    ASSERT_TRUE(tx->connection().execute("INSERT INTO " + table + " (key, value) VALUES (?, ?)", {key, value}));
    ASSERT_TRUE(tx->commit());
}
std::map<std::string, std::string> rows(const SqliteManager& db, const std::string& table)
{
    std::map<std::string, std::string> out;
    auto tx = db.acquire();
    (void)tx->connection().query("SELECT key, value FROM " + table, {},
                                 [&](const Row& r) { out[r.text(0)] = r.text(1); });
    return out;
}
} // namespace

TEST(SettingsStore, FreshLoadAndFirstSave)
{
    TempDir dir;
    auto db = SqliteManager::open(dir.file("settings.db"), settings::migrations());
    ASSERT_TRUE(db);
    auto s = settings::load(*db);
    ASSERT_TRUE(s);
    ds::Settings expected = ds::default_settings();
    expected.loaded = true;
    EXPECT_EQ(*s, expected);
    ASSERT_TRUE(settings::save(*db, *s));
    auto stored = rows(*db, "settings");
    EXPECT_EQ(stored.size(), 15u);
    EXPECT_EQ(stored["playback_quality"], R"({"kind":"Fast"})");
    EXPECT_EQ(stored["countdown_sound"], R"({"kind":"Sticks"})");
    EXPECT_EQ(stored["teleprompter_transparency"], "null");
}

TEST(SettingsStore, ValueRules)
{
    TempDir dir;
    auto db = SqliteManager::open(dir.file("settings.db"), settings::migrations());
    put(*db, "settings", "preferred_video_encoder", R"({"kind":"FFmpeg"})");
    put(*db, "settings", "countdown_sound", "null");
    put(*db, "settings", "teleprompter_transparency", "1");
    put(*db, "settings", "export_video_fps", "30");
    auto s = settings::load(*db);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->preferred_video_encoder, ds::VideoEncoderKind::Hardware);
    EXPECT_EQ(s->countdown_sound, std::nullopt);
    EXPECT_EQ(s->teleprompter_transparency, 1.0);
    EXPECT_EQ(s->export_video_fps, 30);
    ASSERT_TRUE(settings::save(*db, *s));
    auto stored = rows(*db, "settings");
    EXPECT_EQ(stored["preferred_video_encoder"], R"({"kind":"Hardware"})");
    EXPECT_EQ(stored["teleprompter_transparency"], "1.0");
    EXPECT_EQ(stored["countdown_sound"], "null");

    for (const char* bad : {"30.0", "2147483648"}) {
        put(*db, "settings", "export_video_fps", bad);
        EXPECT_FALSE(settings::load(*db)) << bad;
    }
    put(*db, "settings", "export_video_fps", "null");
    put(*db, "settings", "playback_quality", "null");
    EXPECT_FALSE(settings::load(*db));
}

TEST(SettingsStore, FailedSaveKeepsEveryKey)
{
    TempDir dir;
    auto db = SqliteManager::open(dir.file("settings.db"), settings::migrations());
    ds::Settings s = ds::default_settings();
    ASSERT_TRUE(settings::save(*db, s));
    {
        auto tx = db->acquire();
        ASSERT_TRUE(tx->connection().execute_batch(
            "CREATE TRIGGER no_fps BEFORE INSERT ON settings WHEN NEW.key = 'export_video_fps' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        ASSERT_TRUE(tx->commit());
    }
    s.show_timeline_diagnostics = true;
    EXPECT_FALSE(settings::save(*db, s));
    auto stored = rows(*db, "settings");
    EXPECT_EQ(stored.size(), 15u);
    EXPECT_EQ(stored["show_timeline_diagnostics"], "false");
}

TEST(ActivityStore, RowsAndFailures)
{
    TempDir dir;
    auto db = SqliteManager::open(dir.file("activity.db"), activity::migrations());
    ASSERT_TRUE(db);
    ds::Activity a;
    a.has_clicked_get_started = true;
    ASSERT_TRUE(activity::save(*db, a));
    auto stored = rows(*db, "activity");
    EXPECT_EQ(stored.size(), 6u);
    EXPECT_EQ(stored["latest_project_sources_configs"], "[]");

    a.latest_project_sources_configs.push_back({ds::SourceKind::Screen{false}, {"x"}});
    a.latest_gradient_background_kind = ds::BackgroundKind::Gradient{{1, 2, 3}, {4, 5, 6}};
    ASSERT_TRUE(activity::save(*db, a));
    EXPECT_EQ(rows(*db, "activity")["latest_project_sources_configs"],
              R"([{"project_source_kind":{"kind":"Screen","is_window":false},"preferred_source_affinities":["x"]}])");
    auto back = activity::load(*db);
    ASSERT_TRUE(back) << back.error().display();
    a.loaded = true;
    EXPECT_EQ(*back, a);

    put(*db, "activity", "has_clicked_get_started", "null");
    EXPECT_FALSE(activity::load(*db));
}
