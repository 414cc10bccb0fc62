#include "process/main/runtime/redact.hpp"

#include <dravel_json/codec.hpp>

#include "util/link_text.hpp"

namespace dravel::process::main::runtime {

std::string command_log_text(const dravel_store::GenericCommand& command)
{
    using K = dravel_store::CommandKind;
    if (command.kind.holds<K::RequestAccountAuthorize>()) {
        auto copy = command;
        copy.kind.get_if<K::RequestAccountAuthorize>()->token = "<redacted>";
        return dravel_json::debug_string(copy);
    }
    if (const auto* open = command.kind.get_if<K::RequestDeepLinkOpen>()) {
        auto copy = command;
        copy.kind.get_if<K::RequestDeepLinkOpen>()->url = dravel::util::redact_link(open->url);
        return dravel_json::debug_string(copy);
    }
    return dravel_json::debug_string(command);
}

} // namespace dravel::process::main::runtime
