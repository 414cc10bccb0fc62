#include "dravel_store_persistence/project.hpp"

#include <cmath>
#include <unordered_map>

#include <dravel_json/codec.hpp>
#include <dravel_rich_text/rich_text.hpp>
#include <dravel_store/store.hpp>
#include <fmt/format.h>

#include "dravel_store_persistence/mappings.hpp"
#include "dravel_store_persistence/migrations.hpp"

namespace dravel_store_persistence::project {

namespace ds = dravel_store;
using dravel_error::Error;
using dravel_error::Result;
using dravel_error::Unexpected;
using dravel_sqlite_manager::ColumnType;
using dravel_sqlite_manager::Row;
using dravel_sqlite_manager::SqlValue;
using dravel_sqlite_manager::manager::SqliteManager;
using dravel_sqlite_manager::manager::Transaction;

#define DRAVEL_TRY(var, expr)                                  \
    auto var##_result = (expr);                                \
    if (!var##_result) return Unexpected(var##_result.error()); \
    auto var = std::move(*var##_result)

namespace {

const char* type_name(ColumnType t)
{
    switch (t) {
    case ColumnType::Integer: return "INTEGER";
    case ColumnType::Float: return "REAL";
    case ColumnType::Text: return "TEXT";
    case ColumnType::Blob: return "BLOB";
    case ColumnType::Null: break;
    }
    return "NULL";
}

// Reads the columns of one row, naming the table and column in every error
// so that a damaged file says where it is damaged.
class Columns {
public:
    Columns(const Row& row, const char* table) : row_(row), table_(table) {}

    Result<std::string> text(int c, const char* name) const
    {
        if (row_.is_null(c)) return missing(name);
        if (row_.type(c) != ColumnType::Text) return mismatch(c, name, "TEXT");
        // The store, its JSON and every replica take only UTF-8.
        return row_.utf8_text(c, label(name));
    }
    Result<std::optional<std::string>> opt_text(int c, const char* name) const
    {
        if (row_.is_null(c)) return std::optional<std::string>();
        DRAVEL_TRY(v, text(c, name));
        return std::optional<std::string>(std::move(v));
    }
    Result<double> real(int c, const char* name) const
    {
        if (row_.is_null(c)) return missing(name);
        auto t = row_.type(c);
        if (t != ColumnType::Float && t != ColumnType::Integer) return mismatch(c, name, "REAL");
        const double v = row_.real(c);
        // SQLite keeps infinities (9e999 reads back as one); the store's JSON
        // writes them as null and could not read the project back.
        if (!std::isfinite(v)) {
            return Unexpected(Error(fmt::format("Damaged project: {}.{} holds {}, not a finite number", table_, name,
                                                v > 0 ? "+Inf" : "-Inf")));
        }
        return v;
    }
    Result<std::optional<double>> opt_real(int c, const char* name) const
    {
        if (row_.is_null(c)) return std::optional<double>();
        DRAVEL_TRY(v, real(c, name));
        return std::optional<double>(v);
    }
    Result<std::int64_t> integer(int c, const char* name) const
    {
        if (row_.is_null(c)) return missing(name);
        if (row_.type(c) != ColumnType::Integer) return mismatch(c, name, "INTEGER");
        return row_.int64(c);
    }
    Result<bool> flag(int c, const char* name) const
    {
        DRAVEL_TRY(v, integer(c, name));
        return v != 0;
    }
    Result<std::optional<bool>> opt_flag(int c, const char* name) const
    {
        if (row_.is_null(c)) return std::optional<bool>();
        DRAVEL_TRY(v, flag(c, name));
        return std::optional<bool>(v);
    }
    Result<std::int32_t> int32(int c, const char* name) const
    {
        DRAVEL_TRY(v, integer(c, name));
        if (v < INT32_MIN || v > INT32_MAX) {
            return Unexpected(dravel_sqlite_manager::decode_error(label(name), fmt::format("{} is out of range for i32", v)));
        }
        return static_cast<std::int32_t>(v);
    }
    template <class T>
    Result<T> json(int c, const char* name) const
    {
        DRAVEL_TRY(t, text(c, name));
        return parse<T>(t, name);
    }
    template <class T>
    Result<std::optional<T>> opt_json(int c, const char* name) const
    {
        DRAVEL_TRY(t, opt_text(c, name));
        if (!t) return std::optional<T>();
        DRAVEL_TRY(v, parse<T>(*t, name));
        return std::optional<T>(std::move(v));
    }

private:
    template <class T>
    Result<T> parse(const std::string& t, const char* name) const
    {
        auto v = dravel_json::from_text<T>(t);
        if (!v) return Unexpected(v.error().context(fmt::format("Failed to read column {}.{}", table_, name)));
        return std::move(*v);
    }
    Unexpected missing(const char* name) const
    {
        return Unexpected(Error(fmt::format("Damaged project: {}.{} holds no value", table_, name)));
    }
    Unexpected mismatch(int c, const char* name, const char* expected) const
    {
        return Unexpected(dravel_sqlite_manager::decode_error(
            label(name), fmt::format("expected {}, found {}", expected, type_name(row_.type(c)))));
    }
    std::string label(const char* name) const { return fmt::format("{}.{}", table_, name); }

    const Row& row_;
    const char* table_;
};

// Runs a query and hands its first row, if there is one, to `read`; gives
// whether there was a row.
template <class F>
Result<bool> first_row(Transaction& tx, std::string_view sql, const std::vector<SqlValue>& params, F read)
{
    Result<void> inner;
    bool any = false;
    auto q = tx->query(sql, params, [&](const Row& row) {
        any = true;
        inner = read(row);
        return false;
    });
    if (!q) return Unexpected(q.error());
    if (!inner) return Unexpected(inner.error());
    return any;
}

// Runs a query and hands each row to `read`, which returns a Result<void>.
template <class F>
Result<void> each_row(Transaction& tx, std::string_view sql, const std::vector<SqlValue>& params, F read)
{
    Result<void> inner;
    auto q = tx->query(sql, params, [&](const Row& row) {
        inner = read(row);
        return inner.has_value();
    });
    if (!q) return q;
    return inner;
}

// The text of a parent id column, or none when it cannot name a parent (a
// NULL or a number never equals an id).
std::optional<std::string> parent_id(const Row& row, int c)
{
    if (row.type(c) != ColumnType::Text) return std::nullopt;
    return row.text(c);
}

// Runs a query over a child table and decodes only the rows whose parent
// column (`parent_col`) names a key of `parents`; each decoded row goes to
// `add` once for every entry of that key.
template <class Parents, class Read, class Add>
Result<void> each_child(Transaction& tx, std::string_view sql, int parent_col, const Parents& parents, Read read,
                        Add add)
{
    return each_row(tx, sql, {}, [&](const Row& row) -> Result<void> {
        auto parent = parent_id(row, parent_col);
        if (!parent) return {};
        auto at = parents.find(*parent);
        if (at == parents.end()) return {};
        DRAVEL_TRY(child, read(row));
        for (const auto& entry : at->second) add(entry, child);
        return {};
    });
}

Result<ds::Take> read_take(const Row& row)
{
    Columns col(row, "takes");
    ds::Take take;
    DRAVEL_TRY(id, col.text(0, "id"));
    DRAVEL_TRY(name, col.opt_text(1, "name"));
    DRAVEL_TRY(started, col.real(2, "started_at"));
    DRAVEL_TRY(ended, col.opt_real(3, "ended_at"));
    take.id = std::move(id);
    take.name = std::move(name);
    take.started_at = started;
    take.ended_at = ended;
    return take;
}

Result<ds::Clip> read_clip(const Row& row)
{
    Columns col(row, "clips");
    ds::Clip clip;
    DRAVEL_TRY(id, col.text(0, "id"));
    DRAVEL_TRY(media, col.text(1, "media"));
    DRAVEL_TRY(source, col.text(2, "source"));
    DRAVEL_TRY(offset, col.real(3, "start_offset"));
    DRAVEL_TRY(duration, col.opt_real(4, "duration"));
    clip.id = std::move(id);
    clip.media = std::move(media);
    clip.source = std::move(source);
    clip.start_offset = offset;
    clip.duration = duration;
    return clip;
}

Result<ds::SceneTimelineSegment> read_segment(const Row& row)
{
    Columns col(row, "scene_timeline_segments");
    ds::SceneTimelineSegment seg;
    DRAVEL_TRY(id, col.text(0, "id"));
    DRAVEL_TRY(start, col.real(1, "start"));
    DRAVEL_TRY(duration, col.real(2, "duration"));
    DRAVEL_TRY(edited, col.flag(3, "edited"));
    DRAVEL_TRY(group, col.opt_text(4, "segment_group"));
    DRAVEL_TRY(kind, col.json<PersistedSceneTimelineSegmentKind>(5, "kind"));
    DRAVEL_TRY(order, col.int32(6, "segment_order"));
    DRAVEL_TRY(created, col.real(7, "created_at"));
    seg.id = std::move(id);
    seg.start = start;
    seg.duration = duration;
    seg.edited = edited;
    seg.group = std::move(group);
    seg.kind = mappings::segment_kind_from_persisted(kind);
    seg.order = order;
    seg.created_at = created;
    return seg;
}

// Takes, clips and timeline segments of the loaded scenes. The child tables
// carry no index on their parent column, so a query per scene and per take
// would scan the whole table each time; each table is read once instead, in
// its own order, and only the rows of a loaded parent are decoded. A row met
// later under the same id replaces the earlier one, as it would per parent.
Result<void> read_scene_children(Transaction& tx, std::vector<ds::Scene>& scenes)
{
    std::unordered_map<std::string, std::vector<std::size_t>> scene_at;
    for (std::size_t i = 0; i < scenes.size(); ++i) scene_at[scenes[i].id].push_back(i);

    // Takes in the order read, per scene; their clips are added before they
    // go into the scene's map.
    std::vector<std::vector<ds::Take>> takes(scenes.size());
    auto r = each_child(tx, "SELECT id, name, started_at, ended_at, scene_id FROM takes", 4, scene_at, read_take,
                        [&](std::size_t i, const ds::Take& take) { takes[i].push_back(take); });
    if (!r) return r;

    std::unordered_map<std::string, std::vector<ds::Take*>> take_at;
    for (auto& list : takes) {
        for (auto& take : list) take_at[take.id].push_back(&take);
    }
    r = each_child(tx, "SELECT id, media, source, start_offset, duration, take_id FROM clips", 5, take_at, read_clip,
                   [](ds::Take* take, const ds::Clip& clip) { take->clips[clip.id] = clip; });
    if (!r) return r;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        for (auto& take : takes[i]) {
            std::string id = take.id;
            scenes[i].takes[id] = std::move(take);
        }
    }

    return each_child(tx,
                      "SELECT id, start, duration, edited, segment_group, kind, segment_order, created_at, scene_id "
                      "FROM scene_timeline_segments",
                      8, scene_at, read_segment, [&](std::size_t i, const ds::SceneTimelineSegment& seg) {
                          scenes[i].timeline.segments[seg.id] = seg;
                      });
}

struct ProjectRow {
    std::string id;
    std::string name;
    std::optional<std::string> render_target;
};

Result<ProjectRow> read_project_row(Transaction& tx, bool with_render_target)
{
    std::optional<ProjectRow> found;
    auto r = first_row(tx, with_render_target ? "SELECT id, name, render_target FROM projects" : "SELECT id, name FROM projects",
                      {}, [&](const Row& row) -> Result<void> {
                          Columns col(row, "projects");
                          DRAVEL_TRY(id, col.text(0, "id"));
                          DRAVEL_TRY(name, col.text(1, "name"));
                          ProjectRow p{std::move(id), std::move(name), std::nullopt};
                          if (with_render_target) {
                              DRAVEL_TRY(target, col.opt_text(2, "render_target"));
                              p.render_target = std::move(target);
                          }
                          found = std::move(p);
                          return {};
                      });
    if (!r) return Unexpected(r.error());
    if (found) return std::move(*found);
    return Unexpected(Error("no rows returned by a query that expected to return at least one row"));
}

Result<ds::Project> load_rows(Transaction& tx);

constexpr const char* kTables[] = {"projects", "scenes", "takes", "clips", "scene_timeline_segments", "medias",
                                   "project_sources", "project_timeline"};

// A project file comes from anyone: every table the load reads must be a
// plain table of the file, not a view (which can stand for any query, an
// endless one included) or a virtual table. A missing table is left to the
// query that reads it.
Result<void> check_tables(Transaction& tx)
{
    for (const char* table : kTables) {
        std::optional<std::string> refusal;
        auto q = tx->query("SELECT type, coalesce(sql LIKE 'CREATE VIRTUAL%', 0) FROM sqlite_schema "
                           "WHERE name = ?1 COLLATE NOCASE",
                           {std::string(table)}, [&](const Row& row) {
                               const std::string type = row.is_null(0) ? std::string() : row.text(0);
                               if (type != "table") {
                                   refusal = fmt::format("Damaged project: {} is a {}, not a table", table,
                                                         type.empty() ? "schema entry" : type);
                               } else if (row.int64(1) != 0) {
                                   refusal = fmt::format("Damaged project: {} is a virtual table", table);
                               }
                               return !refusal;
                           });
        if (!q) return q;
        if (refusal) return Unexpected(Error(*refusal));
    }
    return {};
}

// Runs `read` with the file's tables checked and its work bounded; an
// interrupted read says why.
template <class F>
auto bounded_read(Transaction& tx, const LoadLimits& limits, F read) -> decltype(read())
{
    if (auto ok = check_tables(tx); !ok) return Unexpected(ok.error());
    dravel_sqlite_manager::WorkLimit limit(tx.connection(), limits.work_steps);
    auto r = read();
    if (!r && limit.exceeded()) {
        return Unexpected(r.error().context(fmt::format(
            "Damaged project: reading it took more than {} database steps, far more than any project needs",
            limits.work_steps)));
    }
    return r;
}

} // namespace

Result<ProjectDatabase> open(const std::filesystem::path& path)
{
    DRAVEL_TRY(manager, SqliteManager::open(path, migrations()));
    return ProjectDatabase{path, std::move(manager)};
}

Result<ds::Project> load(const ProjectDatabase& db, const LoadLimits& limits)
{
    DRAVEL_TRY(tx, db.manager.acquire());
    return bounded_read(tx, limits, [&] { return load_rows(tx); });
}

Result<std::string> load_name(const ProjectDatabase& db, const LoadLimits& limits)
{
    DRAVEL_TRY(tx, db.manager.acquire());
    return bounded_read(tx, limits, [&]() -> Result<std::string> {
        DRAVEL_TRY(row, read_project_row(tx, false));
        return std::move(row.name);
    });
}

namespace {

Result<ds::Project> load_rows(Transaction& tx)
{
    DRAVEL_TRY(row, read_project_row(tx, true));

    std::vector<ds::Scene> scenes;
    auto r = each_row(tx, "SELECT id, seq, name, script FROM scenes WHERE project_id = ?", {row.id},
                      [&](const Row& r) -> Result<void> {
                          Columns col(r, "scenes");
                          ds::Scene scene;
                          DRAVEL_TRY(id, col.text(0, "id"));
                          DRAVEL_TRY(seq, col.text(1, "seq"));
                          DRAVEL_TRY(name, col.opt_text(2, "name"));
                          DRAVEL_TRY(script, col.opt_json<dravel_rich_text::RichText>(3, "script"));
                          scene.id = std::move(id);
                          scene.seq = dravel_store_core::sequence::LSeq(std::move(seq));
                          scene.name = std::move(name);
                          scene.script = std::move(script);
                          scenes.push_back(std::move(scene));
                          return {};
                      });
    if (!r) return Unexpected(r.error());

    ds::Project project = ds::new_project();
    project.scenes.clear();
    project.sources.clear();
    project.medias.clear();
    if (auto c = read_scene_children(tx, scenes); !c) return Unexpected(c.error());
    for (auto& scene : scenes) {
        std::string id = scene.id;
        project.scenes[id] = std::move(scene);
    }

    r = each_row(tx,
                 "SELECT id, kind, status, source, project_source, duration, transcription_status, hidden_cursor, "
                 "prefers_mirrored FROM medias WHERE project_id = ?",
                 {row.id}, [&](const Row& r) -> Result<void> {
                     Columns col(r, "medias");
                     ds::Media media;
                     DRAVEL_TRY(id, col.text(0, "id"));
                     DRAVEL_TRY(kind, col.json<PersistedMediaKind>(1, "kind"));
                     DRAVEL_TRY(status, col.json<PersistedMediaStatus>(2, "status"));
                     DRAVEL_TRY(source, col.text(3, "source"));
                     DRAVEL_TRY(project_source, col.text(4, "project_source"));
                     DRAVEL_TRY(duration, col.opt_real(5, "duration"));
                     DRAVEL_TRY(transcription, col.opt_json<PersistedTranscriptionStatus>(6, "transcription_status"));
                     DRAVEL_TRY(hidden_cursor, col.opt_flag(7, "hidden_cursor"));
                     DRAVEL_TRY(prefers_mirrored, col.opt_flag(8, "prefers_mirrored"));
                     media.id = id;
                     media.kind = mappings::from_persisted(kind);
                     media.status = mappings::from_persisted(status);
                     media.source = std::move(source);
                     media.project_source = std::move(project_source);
                     media.duration = duration;
                     if (transcription) {
                         media.transcription_status = mappings::transcription_status_from_persisted(*transcription);
                     }
                     media.hidden_cursor = hidden_cursor;
                     media.prefers_mirrored = prefers_mirrored;
                     project.medias[id] = std::move(media);
                     return {};
                 });
    if (!r) return Unexpected(r.error());

    r = each_row(tx,
                 "SELECT id, name, kind, seq, enabled, preferred_source_affinities, preferred_source_configuration "
                 "FROM project_sources WHERE project_id = ?",
                 {row.id}, [&](const Row& r) -> Result<void> {
                     Columns col(r, "project_sources");
                     ds::ProjectSource source;
                     DRAVEL_TRY(id, col.text(0, "id"));
                     DRAVEL_TRY(name, col.text(1, "name"));
                     DRAVEL_TRY(kind, col.json<PersistedSourceKind>(2, "kind"));
                     DRAVEL_TRY(seq, col.text(3, "seq"));
                     DRAVEL_TRY(enabled, col.flag(4, "enabled"));
                     DRAVEL_TRY(affinities, col.opt_json<std::vector<std::string>>(5, "preferred_source_affinities"));
                     DRAVEL_TRY(config,
                                col.opt_json<PersistedSourceConfiguration>(6, "preferred_source_configuration"));
                     source.id = id;
                     source.name = std::move(name);
                     source.kind = mappings::from_persisted(kind);
                     source.seq = dravel_store_core::sequence::LSeq(std::move(seq));
                     source.enabled = enabled;
                     if (affinities) source.preferred_source_affinities = std::move(*affinities);
                     if (config) source.preferred_source_configuration = mappings::source_configuration_from_persisted(*config);
                     project.sources[id] = std::move(source);
                     return {};
                 });
    if (!r) return Unexpected(r.error());

    std::optional<PersistedProjectBackground> background;
    auto timeline = first_row(tx, "SELECT background FROM project_timeline WHERE project_id = ?", {row.id},
                              [&](const Row& r) -> Result<void> {
                                  DRAVEL_TRY(b, Columns(r, "project_timeline")
                                                    .opt_json<PersistedProjectBackground>(0, "background"));
                                  background = std::move(b);
                                  return {};
                              });
    if (!timeline) return Unexpected(timeline.error());
    if (background) project.timeline.background = mappings::from_persisted(*background);

    if (row.render_target) {
        auto target = dravel_json::from_text<PersistedRenderTarget>(*row.render_target);
        if (!target) return Unexpected(target.error().context("Failed to read column projects.render_target"));
        project.render_target = mappings::from_persisted(*target);
    } else {
        project.render_target = ds::default_render_target();
    }
    project.id = std::move(row.id);
    project.name = std::move(row.name);
    return project;  // the read transaction is rolled back as the caller lets it go
}

SqlValue opt(const std::optional<std::string>& v) { return v ? SqlValue(*v) : SqlValue(); }
SqlValue opt(const std::optional<double>& v) { return v ? SqlValue(*v) : SqlValue(); }
SqlValue opt(const std::optional<bool>& v) { return v ? SqlValue(std::int64_t{*v ? 1 : 0}) : SqlValue(); }
SqlValue flag(bool v) { return std::int64_t{v ? 1 : 0}; }
template <class T>
SqlValue json(const T& v) { return dravel_json::to_text(v); }
} // namespace

Result<void> save(const ProjectDatabase& db, const ds::Project& project)
{
    DRAVEL_TRY(tx, db.manager.acquire());
    // A file holds one project: saving another one over it would silently
    // destroy that project, so it is refused.
    std::optional<std::string> other;
    auto check = tx->query("SELECT id FROM projects", {}, [&](const Row& row) {
        if (row.is_null(0) || row.text(0) != project.id) {
            other = row.is_null(0) ? std::string("<none>") : row.text(0);
            return false;
        }
        return true;
    });
    if (!check) return check;
    if (other) {
        return Unexpected(Error(fmt::format("Refusing to save project {} over another project ({}) in {}", project.id,
                                            *other, dravel_error::quoted_path(db.path))));
    }

    Result<void> r;
    for (const char* table : {"projects", "scenes", "takes", "clips", "scene_timeline_segments", "medias",
                              "project_sources", "project_timeline"}) {
        if (r) r = tx->execute(std::string("DELETE FROM ") + table);
    }
    // Each INSERT is prepared once for the whole save and run for every row.
    // Released before the commit hands the connection back to the pool.
    std::vector<std::pair<const char*, dravel_sqlite_manager::Statement>> prepared;
    prepared.reserve(8);
    auto exec = [&](const char* sql, const std::vector<SqlValue>& params) {
        if (!r) return;
        dravel_sqlite_manager::Statement* stmt = nullptr;
        for (auto& [text, s] : prepared) {
            if (text == sql) stmt = &s;
        }
        if (!stmt) {
            auto fresh = tx->prepare(sql);
            if (!fresh) {
                r = Unexpected(fresh.error());
                return;
            }
            stmt = &prepared.emplace_back(sql, std::move(*fresh)).second;
        }
        r = stmt->run(params);
    };
    exec("INSERT INTO projects (id, name, render_target) VALUES (?, ?, ?)",
         {project.id, project.name, json(mappings::to_persisted(project.render_target))});
    for (const auto& [scene_id, scene] : project.scenes) {
        exec("INSERT INTO scenes (id, project_id, seq, name, script) VALUES (?, ?, ?, ?, ?)",
             {scene.id, project.id, scene.seq.text(), opt(scene.name),
              scene.script ? SqlValue(dravel_json::to_text(*scene.script)) : SqlValue()});
        for (const auto& [take_id, take] : scene.takes) {
            exec("INSERT INTO takes (id, scene_id, name, started_at, ended_at) VALUES (?, ?, ?, ?, ?)",
                 {take.id, scene.id, opt(take.name), take.started_at, opt(take.ended_at)});
            for (const auto& [clip_id, clip] : take.clips) {
                exec("INSERT INTO clips (id, take_id, media, source, start_offset, duration) VALUES (?, ?, ?, ?, ?, ?)",
                     {clip.id, take.id, clip.media, clip.source, clip.start_offset, opt(clip.duration)});
            }
        }
        for (const auto& [seg_id, seg] : scene.timeline.segments) {
            exec("INSERT INTO scene_timeline_segments (id, scene_id, start, duration, edited, segment_group, kind, "
                 "segment_order, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 {seg.id, scene.id, seg.start, seg.duration, flag(seg.edited), opt(seg.group),
                  json(mappings::to_persisted(seg.kind)), std::int64_t{seg.order}, seg.created_at});
        }
    }
    for (const auto& [source_id, source] : project.sources) {
        exec("INSERT INTO project_sources (id, project_id, name, kind, seq, enabled, preferred_source_affinities, "
             "preferred_source_configuration) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
             {source.id, project.id, source.name, json(mappings::to_persisted(source.kind)), source.seq.text(),
              flag(source.enabled), json(source.preferred_source_affinities),
              source.preferred_source_configuration
                  ? SqlValue(json(mappings::to_persisted(*source.preferred_source_configuration)))
                  : SqlValue()});
    }
    for (const auto& [media_id, media] : project.medias) {
        exec("INSERT INTO medias (id, project_id, kind, status, source, project_source, duration, "
             "transcription_status, hidden_cursor, prefers_mirrored) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {media.id, project.id, json(mappings::to_persisted(media.kind)), json(mappings::to_persisted(media.status)),
              media.source, media.project_source, opt(media.duration),
              media.transcription_status ? SqlValue(json(mappings::to_persisted(*media.transcription_status)))
                                         : SqlValue(),
              opt(media.hidden_cursor), opt(media.prefers_mirrored)});
    }
    exec("INSERT INTO project_timeline (project_id, background) VALUES (?, ?)",
         {project.id, json(mappings::to_persisted(project.timeline.background))});
    prepared.clear();
    if (!r) return r;
    return tx.commit();
}

} // namespace dravel_store_persistence::project
