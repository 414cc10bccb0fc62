#pragma once

// A command held inside the state tree (the command of a notification
// action). The command vocabulary is large, so the state only holds it
// through this box: copies are deep and comparison is by content, while the
// command's own type and code stay in the commands unit.

#include <memory>
#include <string>

#include <dravel_json/codec.hpp>

namespace dravel_store {

struct GenericCommand;

class CommandBox {
public:
    CommandBox();
    CommandBox(GenericCommand command);
    CommandBox(const CommandBox& other);
    CommandBox(CommandBox&& other) noexcept;
    CommandBox& operator=(const CommandBox& other);
    CommandBox& operator=(CommandBox&& other) noexcept;
    ~CommandBox();

    const GenericCommand& get() const;
    GenericCommand& get();

private:
    std::unique_ptr<GenericCommand> command_;
};

bool operator==(const CommandBox& a, const CommandBox& b);
bool read_json(const dravel_json::Value& v, dravel_json::ReadCx& cx, CommandBox& out);
void write_json(dravel_json::Value& out, const CommandBox& box);
void write_json(dravel_json::TextWriter& out, const CommandBox& box);
void debug_text(std::string& out, const CommandBox& box);

} // namespace dravel_store
