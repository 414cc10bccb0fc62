#pragma once

namespace dravel::process::main {

// SIGINT and SIGTERM ask the main role to stop. Once installed, the handler
// takes them on whichever thread the kernel picks, for the rest of the
// process's life: a second signal during shutdown is noted and ignored, never
// the default action that would end the process mid-way. Install before the
// first thread of the role starts; safe to call more than once.
void install_stop_signal_handlers();

// Gives SIGINT and SIGTERM back their default action, for a second launch,
// which only forwards its request and ends: a stop signal ends it at once,
// one that came since installation included.
void restore_default_stop_signals();

// Blocks until the first stop signal arrives (or arrived since installation)
// and returns its number.
int wait_for_stop_signal();

} // namespace dravel::process::main
