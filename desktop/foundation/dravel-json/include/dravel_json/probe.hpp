#pragma once

// The registry behind dravel-json-probe: type name -> "read JSON text on a
// road and print the value back as value-tree JSON".

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dravel_error/error.hpp"
#include "dravel_json/codec.hpp"

namespace dravel_json {

class ProbeRegistry {
public:
    // Plain function pointers: one registration per generated type, and a
    // std::function per type would cost the probe units minutes to compile.
    using Run = dravel_error::Result<std::string> (*)(std::string_view text, Road road);
    // The type's default value as value-tree JSON: a valid starting input.
    using Sample = std::string (*)();

    // Registers under `name` and, when given, also under `qualified`.
    void add(const std::string& name, const std::string& qualified, Run run, Sample sample = nullptr);
    // Looks a name up; a short name shared by two units is ambiguous (nullptr).
    const Run* find(std::string_view name) const;
    const Sample* find_sample(std::string_view name) const;
    std::vector<std::string> names() const;

private:
    std::map<std::string, Run, std::less<>> runs_;
    std::map<std::string, Sample, std::less<>> samples_;
    std::map<std::string, int, std::less<>> short_count_;
};

template <class T>
dravel_error::Result<std::string> probe_run(std::string_view text, Road road)
{
    auto v = from_text<T>(text, road);
    if (!v) return dravel_error::fail(v.error());
    return to_tree_text(*v);
}

template <class T>
std::string probe_sample()
{
    return to_tree_text(T{});
}

template <class T>
void add_probe_type(ProbeRegistry& registry, const std::string& name, const std::string& qualified)
{
    registry.add(name, qualified, &probe_run<T>, &probe_sample<T>);
}

} // namespace dravel_json
