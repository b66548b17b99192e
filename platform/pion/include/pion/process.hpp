#pragma once

namespace pion::process {

// Raises the process-wide shutdown signal: every wait_for_shutdown returns. The network
// threads keep running for servers made later; they end when the process exits.
void shutdown();

// Blocks until shutdown is raised (returns at once when it already was).
void wait_for_shutdown();

// Whether shutdown is raised now: what wait_for_shutdown would return at once for.
bool is_shutdown_raised();

// Lowers the shutdown signal again, for a process that goes on serving after a shutdown.
void initialize();

}  // namespace pion::process
