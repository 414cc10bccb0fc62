#pragma once

#include <cstdint>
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
// What one load may cost at most, in SQLite's virtual-machine steps; past
// it the load stops with an error, so no crafted file keeps a reader busy.
// A 50-scene project of 4,500 rows loads in about 60,000 steps; the default
// stops a runaway read after about a second.
struct LoadLimits {
    std::uint64_t work_steps = 100'000'000;
};

// Reads the whole project in one read transaction. Every table read must be
// a plain table. A NULL or an infinite number in a column the project cannot
// do without fails the load, naming the table and column, and so does text
// that is not UTF-8.
dravel_error::Result<dravel_store::Project> load(const ProjectDatabase& db, const LoadLimits& limits = {});
dravel_error::Result<std::string> load_name(const ProjectDatabase& db, const LoadLimits& limits = {});
// Replaces the file's rows with the project in one transaction. A file that
// holds another project (another id) is refused, never overwritten.
dravel_error::Result<void> save(const ProjectDatabase& db, const dravel_store::Project& project);

} // namespace dravel_store_persistence::project
