#include "dravel_store/command_builder.hpp"

#include <dravel_json/debug.hpp>

namespace dravel_store {

std::string GenericCommandBuilderError::display() const
{
    if (const auto* u = std::get_if<UninitializedField>(&value_)) return std::string("`") + u->field + "` must be initialized";
    return std::get<ValidationError>(value_).message;
}

std::string GenericCommandBuilderError::debug() const
{
    std::string out;
    if (const auto* u = std::get_if<UninitializedField>(&value_)) {
        out = "UninitializedField(";
        dravel_json::debug_text(out, std::string(u->field));
    } else {
        out = "ValidationError(";
        dravel_json::debug_text(out, std::get<ValidationError>(value_).message);
    }
    out += ')';
    return out;
}

GenericCommandBuilder& GenericCommandBuilder::kind(CommandKind v)
{
    kind_ = std::move(v);
    return *this;
}

GenericCommandBuilder& GenericCommandBuilder::scope(Scope v)
{
    scope_ = std::move(v);
    return *this;
}

GenericCommandBuilder& GenericCommandBuilder::transaction(std::uint32_t v)
{
    transaction_ = v;
    return *this;
}

GenericCommandBuilder& GenericCommandBuilder::interaction(std::uint32_t v)
{
    interaction_ = v;
    return *this;
}

GenericCommandBuilder& GenericCommandBuilder::source_window(std::uint32_t v)
{
    source_window_ = v;
    return *this;
}

tl::expected<GenericCommand, GenericCommandBuilderError> GenericCommandBuilder::build() const
{
    if (!kind_) return tl::unexpected(GenericCommandBuilderError(GenericCommandBuilderError::UninitializedField{"kind"}));
    GenericCommand command;
    command.kind = *kind_;
    command.scope = scope_;
    command.transaction = transaction_;
    command.interaction = interaction_;
    command.source_window = source_window_;
    return command;
}

} // namespace dravel_store
