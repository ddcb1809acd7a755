// The processes a process has started, and those they started, on POSIX: what a plug-in leaves
// running, in a session of its own or not. A worker takes in the orphans of what it started (it
// is their subreaper), so that all of them stay below it until it ends them.
#pragma once

#include <sys/types.h>

namespace spihost {

// Makes this process the subreaper of everything it starts: a program whose parent ends is
// taken in by this process rather than by init.
void AdoptOrphans();

// Ends every process below root with SIGKILL, root itself left running: each is stopped first,
// so that none can start another while the tree is being ended.
void EndDescendants(pid_t root);

}  // namespace spihost
