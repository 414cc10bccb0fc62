#include <algorithm>

#include "dravel_json/debug.hpp"
#include "dravel_json/probe.hpp"
#include "dravel_json/write.hpp"

namespace dravel_json {

void sort_members(Value& object)
{
    auto& members = object.object();
    if (std::is_sorted(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; }))
        return;
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
}

void write_json(TextWriter& w, float v)
{
    std::string text;
    append_float_text(text, v);
    w.raw(text);
}

void debug_text(std::string& out, std::uint64_t v) { out += std::to_string(v); }
void debug_text(std::string& out, std::int64_t v) { out += std::to_string(v); }

void ProbeRegistry::add(const std::string& name, const std::string& qualified, Run run, Sample sample)
{
    if (!qualified.empty() && qualified != name) {
        runs_[qualified] = run;
        if (sample) samples_[qualified] = sample;
    }
    if (short_count_[name]++ == 0) {
        runs_[name] = std::move(run);
        if (sample) samples_[name] = std::move(sample);
    }
}

const ProbeRegistry::Sample* ProbeRegistry::find_sample(std::string_view name) const
{
    if (!find(name)) return nullptr;
    auto it = samples_.find(name);
    return it == samples_.end() ? nullptr : &it->second;
}

const ProbeRegistry::Run* ProbeRegistry::find(std::string_view name) const
{
    auto count = short_count_.find(name);
    if (count != short_count_.end() && count->second > 1) return nullptr;
    auto it = runs_.find(name);
    return it == runs_.end() ? nullptr : &it->second;
}

std::vector<std::string> ProbeRegistry::names() const
{
    std::vector<std::string> out;
    for (const auto& [name, run] : runs_) out.push_back(name);
    return out;
}

} // namespace dravel_json
