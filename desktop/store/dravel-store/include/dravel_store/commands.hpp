#pragma once

// The command vocabulary (<dravel_store/generated/commands.hpp>: CommandKind,
// GenericCommand, menus, command names) and the reduction entry points for
// the root, recorder and settings fields.

#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_store/generated/commands.hpp>
#include <dravel_store/store.hpp>

namespace dravel_store::store {

// Reduces one command to its patches without changing the store; on an error
// every patch recorded so far is discarded.
dravel_error::Result<std::vector<GenericPatch>> reduce_command(const Store& store, const GenericCommand& command);

// The root's own fields, then the root dispatcher.
dravel_error::Result<void> reduce_command_kind(const Root& root, const GenericCommand& command,
                                               std::vector<GenericPatch>& patches);

// The root dispatcher's place for the slice reducers; the field reducers of
// the recorder and the settings run here, in their order among the others.
dravel_error::Result<void> reduce_root_command(const Root& root, const GenericCommand& command,
                                               std::vector<GenericPatch>& patches);

void reduce_recorder_fields_command(const GenericCommand& command, std::vector<GenericPatch>& patches);
void reduce_settings_fields_command(const Settings& settings, const GenericCommand& command,
                                    std::vector<GenericPatch>& patches);

} // namespace dravel_store::store
