#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "dravel_store_persistence/account.hpp"
#include "dravel_store_persistence/migrations.hpp"
#include "fixture.hpp"

namespace fs = std::filesystem;
using namespace dravel_store_persistence;
using dravel_sqlite_manager::Row;
using dravel_sqlite_manager::manager::SqliteManager;

namespace {
using dravel_test::TempDir;

struct AccountFixture : ::testing::Test {
    TempDir dir;
    SqliteManager db = *SqliteManager::open(dir.file("account.db"), account::migrations());
    protect::Protector protector = *protect::Protector::open(dir.file("account.key"));

    std::vector<std::pair<std::string, std::string>> rows()
    {
        std::vector<std::pair<std::string, std::string>> out;
        auto tx = db.acquire();
        (void)tx->connection().query("SELECT key, value FROM account_values ORDER BY key", {},
                        [&](const Row& r) { out.emplace_back(r.text(0), r.text(1)); });
        return out;
    }
    void put_raw(const std::string& key, const dravel_sqlite_manager::SqlValue& value)
    {
        auto tx = db.acquire();
        ASSERT_TRUE(tx->connection().execute("INSERT INTO account_values (key, value) VALUES (?, ?)", {key, value}));
        ASSERT_TRUE(tx->commit());
    }
};
} // namespace

TEST_F(AccountFixture, NewFileGivesNothing)
{
    auto v = account::load(db, protector);
    ASSERT_TRUE(v) << v.error().display();
    EXPECT_EQ(*v, account::AccountValues{});
}

TEST_F(AccountFixture, SaveKeepsOnlyPresentValuesAndEscapes)
{
    account::AccountValues values{"secret-session-token", "id \"quoted\" \\ back", std::nullopt, std::nullopt};
    ASSERT_TRUE(account::save(db, values, protector));
    auto stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].first, "account_id");
    EXPECT_EQ(stored[0].second, R"("id \"quoted\" \\ back")");
    for (const auto& [k, v] : stored) EXPECT_EQ(v.find("secret-session-token"), std::string::npos) << k;
    auto back = account::load(db, protector);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, values);

    ASSERT_TRUE(account::save(db, {}, protector));
    EXPECT_TRUE(rows().empty());
}

TEST_F(AccountFixture, ReadableSessionIsAcceptedOnceAndRewrittenProtected)
{
    put_raw("account_session", std::string("\"legacy-token\""));
    auto v = account::load(db, protector);
    ASSERT_TRUE(v) << v.error().display();
    EXPECT_EQ(v->session, "legacy-token");
    auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].second.find("legacy-token"), std::string::npos);
    auto again = account::load(db, protector);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->session, "legacy-token");
}

TEST_F(AccountFixture, ValuesThatAreNotJsonStringsFail)
{
    for (const dravel_sqlite_manager::SqlValue& bad : {dravel_sqlite_manager::SqlValue{}, dravel_sqlite_manager::SqlValue{std::string("42")}}) {
        ASSERT_TRUE(account::save(db, {}, protector));
        put_raw("account_email", bad);
        auto tx = db.acquire();
        EXPECT_FALSE(account::get(*tx, "account_email"));
    }
}

TEST_F(AccountFixture, FailedSaveKeepsThePreviousRows)
{
    account::AccountValues first{"s", "a", "e", "p"};
    ASSERT_TRUE(account::save(db, first, protector));
    {
        auto tx = db.acquire();
        // Make the third insert fail.
        ASSERT_TRUE(tx->connection().execute_batch("CREATE TRIGGER no_email BEFORE INSERT ON account_values "
                                      "WHEN NEW.key = 'account_email' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        ASSERT_TRUE(tx->commit());
    }
    auto r = account::save(db, {"s2", "a2", "e2", "p2"}, protector);
    ASSERT_FALSE(r);
    auto back = account::load(db, protector);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, first);
}

TEST(Protector, KeyFileIsPrivateAndAnotherKeyCannotRead)
{
    TempDir dir;
    auto p = protect::Protector::open(dir.file("k"));
    ASSERT_TRUE(p);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("k").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto sealed = p->protect("hello");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*protect::Protector::open(dir.file("k"))->unprotect(*sealed), "hello");
    auto other = protect::Protector::open(dir.file("k2"));
    EXPECT_FALSE(other->unprotect(*sealed));
    std::string tampered = *sealed;
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(p->unprotect(tampered));
}

TEST(ProjectMigrations, FinalColumnsAndLateEntries)
{
    TempDir dir;
    auto list = project::migrations();
    ASSERT_EQ(list.size(), 15u);
    std::vector<std::string> first13(list.begin(), list.begin() + 13);
    {
        auto db = SqliteManager::open(dir.file("project.dvproj"), first13);
        ASSERT_TRUE(db);
        auto tx = db->acquire();
        ASSERT_TRUE(tx->connection().execute("INSERT INTO medias (id) VALUES ('m')"));
        ASSERT_TRUE(tx->commit());
    }
    auto db = SqliteManager::open(dir.file("project.dvproj"), list);
    ASSERT_TRUE(db) << db.error().display();
    auto cols = [&](const std::string& t) {
        std::vector<std::string> out;
        auto tx = db->acquire();
        (void)tx->connection().query("SELECT name FROM pragma_table_info(?1)", {t}, [&](const Row& r) { out.push_back(r.text(0)); });
        return out;
    };
    EXPECT_EQ(cols("project_sources"),
              (std::vector<std::string>{"id", "project_id", "name", "kind", "seq", "enabled",
                                        "preferred_source_affinities", "preferred_source_configuration"}));
    EXPECT_EQ(cols("projects"), (std::vector<std::string>{"id", "name", "render_target"}));
    EXPECT_EQ(cols("medias").back(), "prefers_mirrored");
    auto tx = db->acquire();
    bool null_flag = false;
    (void)tx->connection().query("SELECT prefers_mirrored FROM medias", {}, [&](const Row& r) { null_flag = r.is_null(0); });
    EXPECT_TRUE(null_flag);
}

namespace {
std::string file_bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
} // namespace

// Checked from outside with the sqlite3 tool, and in the raw bytes of the
// file: a deleted readable session must not linger in the file's free space.
TEST_F(AccountFixture, NoValueInTheFileHoldsTheSession)
{
    DRAVEL_REQUIRE_SQLITE3_CLI();
    const std::string session = "sess-7c1f0e2d9a";
    ASSERT_TRUE(account::save(db, {session, "42", "a@b.c", "https://p/x.png"}, protector));
    auto values = dravel_test::sqlite3_cli(dir.file("account.db"), "SELECT key, value FROM account_values ORDER BY key");
    ASSERT_TRUE(values);
    EXPECT_EQ(values->find(session), std::string::npos) << *values;
    EXPECT_NE(values->find("account_session|\""), std::string::npos) << *values;
    EXPECT_NE(values->find("account_email|\"a@b.c\""), std::string::npos) << *values;
    EXPECT_EQ(file_bytes(dir.file("account.db")).find(session), std::string::npos);

    // A readable session left by an older version: once read, it is gone
    // from every byte of the file.
    ASSERT_TRUE(account::save(db, {}, protector));
    put_raw("account_session", "\"" + session + "\"");
    auto restored = account::load(db, protector);
    ASSERT_TRUE(restored) << restored.error().display();
    EXPECT_EQ(restored->session, session);
    auto dump = dravel_test::sqlite3_cli(dir.file("account.db"), ".dump");
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->find(session), std::string::npos) << *dump;
    EXPECT_EQ(file_bytes(dir.file("account.db")).find(session), std::string::npos);
}
