#pragma once

// Builds a GenericCommand slot by slot, for the commands the main process
// originates itself (pages send theirs as JSON).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <tl/expected.hpp>

#include <dravel_store/generated/commands.hpp>

namespace dravel_store {

class GenericCommandBuilderError {
public:
    struct UninitializedField {
        const char* field;
    };
    struct ValidationError {
        std::string message;
    };

    explicit GenericCommandBuilderError(UninitializedField v) : value_(v) {}
    explicit GenericCommandBuilderError(ValidationError v) : value_(std::move(v)) {}

    const std::variant<UninitializedField, ValidationError>& value() const { return value_; }
    // "`kind` must be initialized", or the validation message.
    std::string display() const;
    // UninitializedField("kind") / ValidationError("...").
    std::string debug() const;

private:
    std::variant<UninitializedField, ValidationError> value_;
};

class GenericCommandBuilder {
public:
    GenericCommandBuilder& kind(CommandKind v);
    GenericCommandBuilder& scope(Scope v);
    GenericCommandBuilder& transaction(std::uint32_t v);
    GenericCommandBuilder& interaction(std::uint32_t v);
    GenericCommandBuilder& source_window(std::uint32_t v);

    // Leaves the builder as it was, so it can build again.
    tl::expected<GenericCommand, GenericCommandBuilderError> build() const;

private:
    std::optional<CommandKind> kind_;
    std::optional<Scope> scope_;
    std::optional<std::uint32_t> transaction_;
    std::optional<std::uint32_t> interaction_;
    std::optional<std::uint32_t> source_window_;
};

} // namespace dravel_store
