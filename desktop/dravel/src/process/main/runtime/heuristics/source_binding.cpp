#include "process/main/runtime/heuristics/source_binding.hpp"

#include <algorithm>
#include <set>

#include <dravel_store_engine/reduce.hpp>

namespace dravel::process::main::runtime::heuristics::source_binding {

namespace {

using dravel_store::ProjectSource;
using dravel_store::Source;
using dravel_store::SourceKind;

enum class KindClass { Camera, Microphone, Screen };

KindClass class_of(const SourceKind& kind)
{
    if (std::holds_alternative<SourceKind::Camera>(kind.value)) return KindClass::Camera;
    if (std::holds_alternative<SourceKind::Microphone>(kind.value)) return KindClass::Microphone;
    return KindClass::Screen;
}

bool is_window(const SourceKind& kind)
{
    const auto* screen = std::get_if<SourceKind::Screen>(&kind.value);
    return screen && screen->is_window;
}

struct Candidate {
    const Source* source;
    const ProjectSource* project_source;
    std::int32_t score;
};

// The project source's own preferences, else those of the latest
// configuration at the same position among the sources of its class.
std::vector<std::string> affinities(const ProjectSource& s, const std::vector<const ProjectSource*>& ordered,
                                    const std::vector<dravel_store::LatestProjectSourceConfig>& latest)
{
    if (!s.preferred_source_affinities.empty()) return s.preferred_source_affinities;
    const KindClass k = class_of(s.kind);
    std::size_t position = 0;
    for (const auto* other : ordered) {
        if (class_of(other->kind) != k) continue;
        if (other->id == s.id) break;
        ++position;
    }
    std::size_t seen = 0;
    for (const auto& config : latest) {
        if (class_of(config.project_source_kind) != k) continue;
        if (seen++ == position) return config.preferred_source_affinities;
    }
    return {};
}

std::int32_t score(const Source& x, const ProjectSource& s, const std::vector<std::string>& wanted)
{
    std::int32_t score = 0;
    if (!wanted.empty()) {
        for (const auto& a : dravel_store::store::project::source::affinities_of(x)) {
            if (std::find(wanted.begin(), wanted.end(), a) != wanted.end()) score += 1000;
        }
    }
    const KindClass xk = class_of(x.kind);
    const KindClass sk = class_of(s.kind);
    if (xk != sk) return score - 100000;
    if (xk != KindClass::Screen) return score + (x.is_default ? 200 : 100);
    return score + (is_window(x.kind) == is_window(s.kind) ? 100 : 0);
}

} // namespace

Bindings bind_sources(const dravel_store::Root& root)
{
    std::vector<const Source*> connected;
    for (const auto& [id, source] : root.app.sources) {
        if (source.status == dravel_store::SourceStatus::Connected) connected.push_back(&source);
    }
    const auto& latest = root.app.activity.latest_project_sources_configs;

    Bindings result;
    for (const auto& [project_id, project] : root.projects) {
        const auto ordered = dravel_store::ordered_sources(project);
        std::vector<Candidate> candidates;
        for (const auto* s : ordered) {
            const auto wanted = affinities(*s, ordered, latest);
            for (const auto* x : connected) {
                const auto value = score(*x, *s, wanted);
                if (value >= 0) candidates.push_back({x, s, value});
            }
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.score > b.score; });

        std::set<std::string> taken;
        auto& bindings = result[project_id];
        for (const auto& c : candidates) {
            // A bound project source is never rebound, but it keeps the
            // sources it would take from the others.
            if (c.project_source->binded_source) {
                taken.insert(c.source->id);
                continue;
            }
            if (taken.count(c.source->id) || bindings.count(c.project_source->id)) continue;
            bindings[c.project_source->id] = c.source->id;
            taken.insert(c.source->id);
        }
    }
    return result;
}

} // namespace dravel::process::main::runtime::heuristics::source_binding
