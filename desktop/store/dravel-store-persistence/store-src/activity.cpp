#include "dravel_store_persistence/mappings.hpp"
#include "dravel_store_persistence/settings.hpp"
#include "kv.hpp"

namespace dravel_store_persistence::activity {

namespace ds = dravel_store;
namespace m = project::mappings;
using dravel_error::Unexpected;
constexpr std::string_view kTable = "activity";

ds::Activity defaults() { return ds::Activity{}; }

dravel_error::Result<ds::Activity> load(const dravel_sqlite_manager::manager::SqliteManager& db)
{
    auto tx = db.acquire();
    if (!tx) return Unexpected(tx.error());
    ds::Activity a = defaults();
    dravel_error::Result<void> r;
    auto flag = [&](std::string_view key, bool& field) {
        if (!r) return;
        auto v = kv::get<bool>(*tx, kTable, key);
        if (!v) r = Unexpected(v.error());
        else if (*v) field = **v;
    };
    auto background = [&](std::string_view key, std::optional<ds::BackgroundKind>& field) {
        if (!r) return;
        auto v = kv::get<PersistedBackgroundKind>(*tx, kTable, key);
        if (!v) r = Unexpected(v.error());
        else if (*v) field = m::from_persisted(**v);
    };
    flag("has_clicked_get_started", a.has_clicked_get_started);
    flag("has_skipped_screen_recording_permissions", a.has_skipped_screen_recording_permissions);
    flag("has_skipped_camera_permissions", a.has_skipped_camera_permissions);
    flag("has_skipped_microphone_permissions", a.has_skipped_microphone_permissions);
    flag("has_skipped_accessibility_permissions", a.has_skipped_accessibility_permissions);
    if (r) {
        auto v = kv::get<std::vector<PersistedLatestProjectSourceConfig>>(*tx, kTable, "latest_project_sources_configs");
        if (!v) {
            r = Unexpected(v.error());
        } else if (*v) {
            for (const auto& c : **v) a.latest_project_sources_configs.push_back(m::from_persisted(c));
        }
    }
    background("latest_background_kind", a.latest_background_kind);
    background("latest_gradient_background_kind", a.latest_gradient_background_kind);
    background("latest_solid_background_kind", a.latest_solid_background_kind);
    if (!r) return Unexpected(r.error());
    a.loaded = true;
    return a;
}

dravel_error::Result<void> save(const dravel_sqlite_manager::manager::SqliteManager& db, const ds::Activity& a)
{
    auto tx = db.acquire();
    if (!tx) return Unexpected(tx.error());
    auto& t = *tx;
    // One transaction: a failure part-way leaves the previous rows, never a mixture.
    dravel_error::Result<void> r = t->execute("DELETE FROM activity");
    if (r) r = t->execute("DELETE FROM recent_projects");
    auto put = [&](std::string_view key, const auto& value) {
        if (r) r = kv::set(t, kTable, key, value);
    };
    put("has_clicked_get_started", a.has_clicked_get_started);
    put("has_skipped_screen_recording_permissions", a.has_skipped_screen_recording_permissions);
    put("has_skipped_camera_permissions", a.has_skipped_camera_permissions);
    put("has_skipped_microphone_permissions", a.has_skipped_microphone_permissions);
    put("has_skipped_accessibility_permissions", a.has_skipped_accessibility_permissions);
    std::vector<PersistedLatestProjectSourceConfig> configs;
    for (const auto& c : a.latest_project_sources_configs) configs.push_back(m::to_persisted(c));
    put("latest_project_sources_configs", configs);
    const std::pair<std::string_view, const std::optional<ds::BackgroundKind>*> backgrounds[] = {
        {"latest_background_kind", &a.latest_background_kind},
        {"latest_gradient_background_kind", &a.latest_gradient_background_kind},
        {"latest_solid_background_kind", &a.latest_solid_background_kind},
    };
    for (const auto& [key, value] : backgrounds) {
        if (*value) put(key, m::to_persisted(**value));
    }
    if (!r) return r;
    return t.commit();
}

} // namespace dravel_store_persistence::activity
