#pragma once

#include <dravel_error/error.hpp>
#include <dravel_sqlite_manager/manager.hpp>
#include <dravel_store/store.hpp>

namespace dravel_store_persistence::settings {

// Starts from the defaults and replaces every field that has a row.
dravel_error::Result<dravel_store::Settings> load(const dravel_sqlite_manager::manager::SqliteManager& db);
// Replaces every row with the slice, all or nothing.
dravel_error::Result<void> save(const dravel_sqlite_manager::manager::SqliteManager& db,
                                const dravel_store::Settings& settings);
dravel_store::Settings defaults();

} // namespace dravel_store_persistence::settings

namespace dravel_store_persistence::activity {

dravel_error::Result<dravel_store::Activity> load(const dravel_sqlite_manager::manager::SqliteManager& db);
dravel_error::Result<void> save(const dravel_sqlite_manager::manager::SqliteManager& db,
                                const dravel_store::Activity& activity);
dravel_store::Activity defaults();

} // namespace dravel_store_persistence::activity
