#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dravel_sqlite_manager/manager.hpp"

namespace fs = std::filesystem;
using dravel_sqlite_manager::Row;
using dravel_sqlite_manager::manager::PoolOptions;
using dravel_sqlite_manager::manager::SqliteManager;

namespace {

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/dravel-sqlite-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    fs::path file(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

std::vector<std::pair<std::int64_t, std::string>> recorded(const SqliteManager& m)
{
    std::vector<std::pair<std::int64_t, std::string>> out;
    auto tx = m.acquire();
    EXPECT_TRUE(tx);
    auto r = tx->connection().query("SELECT id, sql FROM _dravel_migrations ORDER BY id", {},
                                    [&](const Row& row) { out.emplace_back(row.int64(0), row.text(1)); });
    EXPECT_TRUE(r) << r.error().display();
    return out;
}

std::vector<std::string> columns(const SqliteManager& m, const std::string& table)
{
    std::vector<std::string> out;
    auto tx = m.acquire();
    (void)tx->connection().query("SELECT name FROM pragma_table_info(?1)", {table},
                                 [&](const Row& row) { out.push_back(row.text(0)); });
    return out;
}

std::string file_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::vector<std::string> kList = {
    "CREATE TABLE a (id INTEGER PRIMARY KEY, v TEXT)",
    "CREATE TABLE b (id INTEGER PRIMARY KEY)",
    "ALTER TABLE a ADD COLUMN w TEXT",
};

} // namespace

TEST(Migrations, NewFileRunsEveryEntryAndRecordsIt)
{
    TempDir dir;
    auto m = SqliteManager::open(dir.file("x.db"), kList);
    ASSERT_TRUE(m) << m.error().display();
    auto rows = recorded(*m);
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].first, static_cast<std::int64_t>(i));
        EXPECT_EQ(rows[i].second, kList[i]);
    }
    EXPECT_EQ(columns(*m, "a"), (std::vector<std::string>{"id", "v", "w"}));
    // The bookkeeping table is created with its exact text.
    auto tx = m->acquire();
    std::string sql;
    (void)tx->connection().query("SELECT sql FROM sqlite_master WHERE name = '_dravel_migrations'", {},
                                 [&](const Row& r) { sql = r.text(0); });
    EXPECT_EQ(sql, "CREATE TABLE _dravel_migrations (\n            id INTEGER PRIMARY KEY,\n"
                   "            sql TEXT NOT NULL\n        )");
}

TEST(Migrations, ReopenRunsNothingAndGrownListRunsOnlyTheNewEntries)
{
    TempDir dir;
    auto path = dir.file("x.db");
    std::vector<std::string> first(kList.begin(), kList.begin() + 1);
    ASSERT_TRUE(SqliteManager::open(path, first));
    ASSERT_TRUE(SqliteManager::open(path, first));
    auto m = SqliteManager::open(path, kList);
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_EQ(recorded(*m).size(), 3u);
    EXPECT_EQ(columns(*m, "a"), (std::vector<std::string>{"id", "v", "w"}));
    // Had entry 0 run again, the open would have failed on the existing table.
    ASSERT_TRUE(SqliteManager::open(path, kList));
}

TEST(Migrations, EmptyListOnNewFileLeavesEmptyTable)
{
    TempDir dir;
    auto m = SqliteManager::open(dir.file("x.db"), {});
    ASSERT_TRUE(m);
    EXPECT_TRUE(recorded(*m).empty());
}

TEST(Migrations, RefusedFilesStayUnchanged)
{
    struct Case {
        const char* name;
        std::vector<std::string> recorded_with;
        std::vector<std::string> opened_with;
        std::string error;
    };
    const Case cases[] = {
        {"longer history", kList, {kList[0]}, "Inconsistent sequence, migration 1 not found"},
        {"empty list", kList, {}, "Inconsistent sequence, migration 0 not found"},
        {"one extra space",
         {kList[0]},
         {"CREATE TABLE a  (id INTEGER PRIMARY KEY, v TEXT)"},
         "Inconsistent migration: CREATE TABLE a  (id INTEGER PRIMARY KEY, v TEXT) != " + kList[0]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto path = dir.file("x.db");
        ASSERT_TRUE(SqliteManager::open(path, c.recorded_with));
        std::string before = file_bytes(path);
        auto m = SqliteManager::open(path, c.opened_with);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().display(), c.error);
        EXPECT_EQ(file_bytes(path), before);
    }
}

TEST(Migrations, GapInRecordedIds)
{
    using dravel_sqlite_manager::migrations::verify;
    auto r = verify({{0, "a"}, {1, "b"}, {3, "c"}}, {"a", "b", "c", "d"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Inconsistent sequence");
    auto neg = verify({{-1, "a"}}, {"a"});
    ASSERT_FALSE(neg);
    EXPECT_EQ(neg.error().display(), "out of range integral type conversion attempted");
}

TEST(Migrations, FailingEntryRollsBackTheWholeRun)
{
    TempDir dir;
    auto path = dir.file("x.db");
    ASSERT_TRUE(SqliteManager::open(path, {kList[0]}));
    std::vector<std::string> bad = {kList[0], kList[1], "ALTER TABLE a ADD COLUMN v TEXT"};
    auto m = SqliteManager::open(path, bad);
    ASSERT_FALSE(m);
    EXPECT_NE(m.error().display().find("duplicate column name"), std::string::npos) << m.error().display();
    auto again = SqliteManager::open(path, {kList[0]});
    ASSERT_TRUE(again);
    EXPECT_EQ(recorded(*again).size(), 1u);
    EXPECT_TRUE(columns(*again, "b").empty());
}

TEST(Migrations, UnopenableFileFailsBeforeMigrating)
{
    auto m = SqliteManager::open("/nonexistent-dir/x/y.db", kList);
    ASSERT_FALSE(m);
}

TEST(Transactions, UncommittedWorkIsRolledBackAndCommitIsVisible)
{
    TempDir dir;
    auto m = SqliteManager::open(dir.file("x.db"), kList);
    ASSERT_TRUE(m);
    {
        auto tx = m->acquire();
        ASSERT_TRUE(tx->connection().execute("INSERT INTO a (id, v) VALUES (?1, ?2)", {std::int64_t{1}, "dropped"}));
    }
    {
        auto tx = m->acquire();
        ASSERT_TRUE(tx->connection().execute("INSERT INTO a (id, v) VALUES (?1, ?2)", {std::int64_t{2}, "kept"}));
        ASSERT_TRUE(tx->commit());
    }
    auto tx = m->acquire();
    std::vector<std::string> values;
    (void)tx->connection().query("SELECT v FROM a ORDER BY id", {}, [&](const Row& r) { values.push_back(r.text(0)); });
    EXPECT_EQ(values, std::vector<std::string>{"kept"});
}

TEST(Transactions, BoundValuesAreNeverSql)
{
    TempDir dir;
    auto m = SqliteManager::open(dir.file("x.db"), kList);
    auto tx = m->acquire();
    const std::string hostile = "x'); DROP TABLE a; --";
    ASSERT_TRUE(tx->connection().execute("INSERT INTO a (id, v) VALUES (?1, ?2)", {std::int64_t{1}, hostile}));
    std::string back;
    (void)tx->connection().query("SELECT v FROM a", {}, [&](const Row& r) { back = r.text(0); });
    EXPECT_EQ(back, hostile);
}

TEST(Transactions, OnePreparedStatementRunsForManyRowsAndRecoversFromAFailure)
{
    TempDir dir;
    auto m = SqliteManager::open(dir.file("x.db"), kList);
    auto tx = m->acquire();
    const std::size_t cached = tx->connection().cached_statements();
    {
        auto insert = tx->connection().prepare("INSERT INTO a (id, v) VALUES (?1, ?2)");
        ASSERT_TRUE(insert);
        EXPECT_TRUE(insert->run({std::int64_t{1}, std::string("one")}));
        auto duplicate = insert->run({std::int64_t{1}, std::string("again")});
        ASSERT_FALSE(duplicate);
        EXPECT_NE(duplicate.error().display().find("UNIQUE constraint failed"), std::string::npos);
        // Reset after the failure, with no value left bound from before.
        EXPECT_TRUE(insert->run({std::int64_t{2}}));
    }
    EXPECT_EQ(tx->connection().cached_statements(), cached + 1);  // the insert went back to the cache
    std::vector<std::string> values;
    (void)tx->connection().query("SELECT coalesce(v, 'NULL') FROM a ORDER BY id", {},
                                 [&](const Row& r) { values.push_back(r.text(0)); });
    EXPECT_EQ(values, (std::vector<std::string>{"one", "NULL"}));
}

TEST(Pool, WaitsForAFreeConnectionAndTimesOut)
{
    TempDir dir;
    PoolOptions opts;
    opts.max_connections = 2;
    opts.acquire_timeout = std::chrono::milliseconds(200);
    auto m = SqliteManager::open(dir.file("x.db"), kList, opts);
    ASSERT_TRUE(m);
    auto t1 = m->acquire();
    auto t2 = m->acquire();
    ASSERT_TRUE(t1 && t2);
    auto t3 = m->acquire();
    ASSERT_FALSE(t3);
    EXPECT_EQ(t3.error().display(), "pool timed out while waiting for an open connection");

    std::atomic<bool> got{false};
    std::thread waiter([&] {
        auto t = m->acquire();
        got = t.has_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    { auto released = std::move(*t1); }
    waiter.join();
    EXPECT_TRUE(got.load());
    EXPECT_LE(m->open_connections(), 2u);
}

TEST(Pool, ConnectionsAreHardenedAndUseForeignKeys)
{
    TempDir dir;
    auto m = SqliteManager::open(dir.file("x.db"), {});
    auto tx = m->acquire();
    std::int64_t fk = -1, sync = -1, trusted = -1;
    (void)tx->connection().query("PRAGMA foreign_keys", {}, [&](const Row& r) { fk = r.int64(0); });
    (void)tx->connection().query("PRAGMA synchronous", {}, [&](const Row& r) { sync = r.int64(0); });
    (void)tx->connection().query("PRAGMA trusted_schema", {}, [&](const Row& r) { trusted = r.int64(0); });
    EXPECT_EQ(fk, 1);
    EXPECT_EQ(sync, 2); // FULL
    EXPECT_EQ(trusted, 0);
    // Defensive mode refuses writes to the schema table.
    EXPECT_FALSE(tx->connection().execute_batch("PRAGMA writable_schema = ON; "
                                                "UPDATE sqlite_master SET sql = 'x' WHERE name = '_dravel_migrations'"));
}

TEST(Rows, TextThatIsNotUtf8FailsWithTheDecodeErrorNamingTheColumn)
{
    TempDir dir;
    auto m = SqliteManager::open(dir.file("x.db"), kList);
    auto tx = m->acquire();
    // Bytes go in through a blob cast: SQLite keeps them as text unchecked.
    ASSERT_TRUE(tx->connection().execute_batch("INSERT INTO a (id, v) VALUES (1, CAST(x'6fc328' AS TEXT)), "
                                               "(2, 'caf\xc3\xa9'), (3, CAST(x'eda080' AS TEXT))"));
    std::vector<std::string> got;
    (void)tx->connection().query("SELECT v FROM a ORDER BY id", {}, [&](const Row& r) {
        auto named = r.utf8_text(0);
        auto labelled = r.utf8_text(0, "a.v");
        got.push_back(named ? *named : named.error().display());
        got.push_back(labelled ? *labelled : labelled.error().display());
    });
    EXPECT_EQ(got, (std::vector<std::string>{
                       "Failed to decode column v: invalid UTF-8 text", "Failed to decode column a.v: invalid UTF-8 text",
                       "caf\xc3\xa9", "caf\xc3\xa9",
                       // an encoded surrogate half
                       "Failed to decode column v: invalid UTF-8 text", "Failed to decode column a.v: invalid UTF-8 text"}));
}

TEST(Rows, WorkLimitInterruptsAnEndlessQueryAndEndsWithItsScope)
{
    TempDir dir;
    auto m = SqliteManager::open(dir.file("x.db"), kList);
    auto tx = m->acquire();
    const char* endless = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT max(i) FROM n";
    {
        dravel_sqlite_manager::WorkLimit limit(tx->connection(), 100'000);
        auto r = tx->connection().query(endless, {}, [](const Row&) {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "interrupted");
        EXPECT_TRUE(limit.exceeded());
    }
    {
        dravel_sqlite_manager::WorkLimit limit(tx->connection(), 100'000);
        std::int64_t n = 0;
        ASSERT_TRUE(tx->connection().query("SELECT count(*) FROM a", {}, [&](const Row& r) { n = r.int64(0); }));
        EXPECT_FALSE(limit.exceeded());
    }
    // Without a limit the same connection runs long work again.
    std::int64_t last = 0;
    ASSERT_TRUE(tx->connection().query(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) SELECT max(i) FROM n", {},
        [&](const Row& r) { last = r.int64(0); }));
    EXPECT_EQ(last, 200000);
}
