#include "project_io.hpp"

#include <system_error>

#include <dravel_store/commands.hpp>
#include <dravel_store/store.hpp>
#include <dravel_store_persistence/project.hpp>

namespace dravel_store_replay {

namespace fs = std::filesystem;
namespace ds = dravel_store;
namespace project = dravel_store_persistence::project;

namespace {

dravel_error::Result<project::ProjectDatabase> open_database(const fs::path& dir)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        return dravel_error::fail(
            dravel_error::Error(ec.message()).context("Failed to create project folder " + dravel_error::quoted_path(dir)));
    }
    auto db = project::open(dir / kProjectFileName);
    if (!db) return dravel_error::fail(db.error().context("Failed to open " + dravel_error::quoted_path(dir / kProjectFileName)));
    return db;
}

// True when the file has never had a project saved into it.
dravel_error::Result<bool> holds_no_project(const project::ProjectDatabase& db)
{
    auto tx = db.manager.acquire();
    if (!tx) return dravel_error::fail(tx.error());
    bool empty = true;
    auto q = tx->connection().query("SELECT 1 FROM projects LIMIT 1", {}, [&](const dravel_sqlite_manager::Row&) {
        empty = false;
        return false;
    });
    if (!q) return dravel_error::fail(q.error());
    return empty;
}

} // namespace

dravel_error::Result<std::optional<std::string>> open_project(const ds::manager::StoreManager& manager,
                                                              const fs::path& dir)
{
    auto db = open_database(dir);
    if (!db) return dravel_error::fail(db.error());
    auto empty = holds_no_project(*db);
    if (!empty) return dravel_error::fail(empty.error());
    if (*empty) return std::optional<std::string>();

    auto loaded = project::load(*db);
    if (!loaded) return dravel_error::fail(loaded.error().context("Failed to load " + dravel_error::quoted_path(db->path)));
    std::string id = loaded->id;
    ds::GenericCommand create;
    create.kind = ds::CommandKind::ProjectCreate{std::move(*loaded)};
    if (auto applied = manager.apply_command(create); !applied) return dravel_error::fail(applied.error());
    return std::optional<std::string>(std::move(id));
}

dravel_error::Result<void> save_project(const ds::manager::StoreManager& manager, const fs::path& dir,
                                        const std::optional<std::string>& opened_project_id)
{
    // A copy of the project, so the store is not held while the file is written.
    std::optional<ds::Project> copy;
    {
        auto store = manager.view().read();
        std::string id;
        if (opened_project_id) {
            id = *opened_project_id;
        } else if (const auto* active = std::get_if<ds::ActiveScreen::Project>(&store->root.app.active_screen.value)) {
            id = active->id;
        } else {
            return dravel_error::fail("No project to save: none was opened and none is on the active screen");
        }
        const ds::Project* found = ds::find_project(store->root, id);
        if (!found) return dravel_error::fail("No project to save: project " + id + " is not in the store");
        copy = *found;
    }
    auto db = open_database(dir);
    if (!db) return dravel_error::fail(db.error());
    if (auto saved = project::save(*db, *copy); !saved) {
        return dravel_error::fail(saved.error().context("Failed to save " + dravel_error::quoted_path(db->path)));
    }
    return {};
}

} // namespace dravel_store_replay
