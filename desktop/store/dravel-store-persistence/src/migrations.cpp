#include "dravel_store_persistence/migrations.hpp"

namespace dravel_store_persistence::account {
std::vector<std::string> migrations()
{
    return {"CREATE TABLE account_values (key TEXT PRIMARY KEY, value TEXT)"};
}
} // namespace dravel_store_persistence::account

namespace dravel_store_persistence::activity {
std::vector<std::string> migrations()
{
    return {
        "CREATE TABLE activity (key TEXT PRIMARY KEY, value TEXT)",
        "CREATE TABLE recent_projects (project_id TEXT PRIMARY KEY, name TEXT, path TEXT, last_opened_at REAL)",
    };
}
} // namespace dravel_store_persistence::activity

namespace dravel_store_persistence::settings {
std::vector<std::string> migrations() { return {"CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)"}; }
} // namespace dravel_store_persistence::settings

namespace dravel_store_persistence::project {
std::vector<std::string> migrations()
{
    return {
        "CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT)",
        "CREATE TABLE scenes (id TEXT PRIMARY KEY, project_id TEXT, seq TEXT, name TEXT, script TEXT)",
        "CREATE TABLE takes (id TEXT PRIMARY KEY, scene_id TEXT, name TEXT, started_at REAL, ended_at REAL)",
        "CREATE TABLE clips (id TEXT PRIMARY KEY, take_id TEXT, media TEXT, source TEXT, start_offset REAL, duration "
        "REAL)",
        "CREATE TABLE medias (id TEXT PRIMARY KEY, project_id TEXT, kind TEXT, status TEXT, source TEXT, "
        "project_source TEXT, duration REAL)",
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
}
} // namespace dravel_store_persistence::project
