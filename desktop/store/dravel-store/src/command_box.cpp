#include "dravel_store/command_box.hpp"

#include <dravel_store/generated/commands.hpp>

namespace dravel_store {

CommandBox::CommandBox() : command_(std::make_unique<GenericCommand>()) {}
CommandBox::CommandBox(GenericCommand command) : command_(std::make_unique<GenericCommand>(std::move(command))) {}
CommandBox::CommandBox(const CommandBox& other) : command_(std::make_unique<GenericCommand>(other.get())) {}
CommandBox::CommandBox(CommandBox&& other) noexcept = default;
CommandBox& CommandBox::operator=(const CommandBox& other)
{
    if (this != &other) command_ = std::make_unique<GenericCommand>(other.get());
    return *this;
}
CommandBox& CommandBox::operator=(CommandBox&& other) noexcept = default;
CommandBox::~CommandBox() = default;

// A moved-from box is refilled on access so it never hands out null.
const GenericCommand& CommandBox::get() const
{
    static const GenericCommand empty{};
    return command_ ? *command_ : empty;
}

GenericCommand& CommandBox::get()
{
    if (!command_) command_ = std::make_unique<GenericCommand>();
    return *command_;
}

bool operator==(const CommandBox& a, const CommandBox& b) { return a.get() == b.get(); }

bool read_json(const dravel_json::Value& v, dravel_json::ReadCx& cx, CommandBox& out)
{
    return read_json(v, cx, out.get());
}

void write_json(dravel_json::Value& out, const CommandBox& box) { write_json(out, box.get()); }
void write_json(dravel_json::TextWriter& out, const CommandBox& box) { write_json(out, box.get()); }
void debug_text(std::string& out, const CommandBox& box) { debug_text(out, box.get()); }

} // namespace dravel_store
