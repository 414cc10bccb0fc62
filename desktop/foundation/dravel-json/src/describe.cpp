#include "dravel_json/describe.hpp"

#include "dravel_json/errors.hpp"

namespace dravel_json {

RecordDesc::RecordDesc(std::string_view name, std::string type_text, std::vector<FieldDesc> fields, bool patch)
    : name(name), type_text(std::move(type_text)), fields(std::move(fields)), patch(patch)
{
    length_text = with_elements(this->type_text, this->fields.size());
}

std::size_t RecordDesc::match(std::string_view key) const
{
    // Names are compared whole: length first, then bytes.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name.size() == key.size() && fields[i].name == key) return i;
    return fields.size();
}

EnumDesc::EnumDesc(std::string_view name, TagStyle style, std::string_view tag, std::vector<VariantDesc> variants)
    : name(name), style(style), tag(tag), variants(std::move(variants)), type_text(tagged_enum_text(name))
{
    for (const VariantDesc& v : this->variants) json_names.push_back(v.json_name);
}

std::size_t EnumDesc::match(std::string_view name) const
{
    for (std::size_t i = 0; i < json_names.size(); ++i)
        if (json_names[i].size() == name.size() && json_names[i] == name) return i;
    return json_names.size();
}

} // namespace dravel_json
