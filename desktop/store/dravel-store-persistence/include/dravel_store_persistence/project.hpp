#pragma once

#include <filesystem>
#include <string>

#include <dravel_error/error.hpp>
#include <dravel_sqlite_manager/manager.hpp>
#include <dravel_store/store.hpp>

namespace dravel_store_persistence::project {

// An open "project.dvproj": its path and its connection pool.
struct ProjectDatabase {
    std::filesystem::path path;
    dravel_sqlite_manager::manager::SqliteManager manager;
};

// Opens the file, creating it and bringing its schema up to date.
dravel_error::Result<ProjectDatabase> open(const std::filesystem::path& path);
// Reads the whole project in one read transaction. A NULL in a column the
// project cannot do without fails the load, naming the table and column.
dravel_error::Result<dravel_store::Project> load(const ProjectDatabase& db);
dravel_error::Result<std::string> load_name(const ProjectDatabase& db);
// Replaces the file's rows with the project in one transaction. A file that
// holds another project (another id) is refused, never overwritten.
dravel_error::Result<void> save(const ProjectDatabase& db, const dravel_store::Project& project);

} // namespace dravel_store_persistence::project
