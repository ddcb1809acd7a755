/*
 * Finds a process's descendants by reading every /proc/PID/stat into a map from parent to
 * children, then walking that map down from a root. The descendants are ended by stopping the
 * whole tree first and killing it afterwards. Each walk rereads /proc, so it sees the tree as it
 * is at that moment. AdoptOrphans acts only on Linux and does nothing on other systems.
 */
#include "host/shared/process_tree.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace spihost {
namespace {

// Each running process's parent, from /proc/PID/stat; empty where there is no /proc.
std::multimap<pid_t, pid_t> ChildrenByParent() {
  std::multimap<pid_t, pid_t> children;
  DIR* processes = opendir("/proc");
  if (processes == nullptr) {
    return children;
  }
  while (const dirent* entry = readdir(processes)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Only all-digit entries in /proc are processes; names such as "self" are skipped here.
    if (pid <= 0 || *end != 0) {
      continue;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    std::FILE* stat = std::fopen(path, "re");
    if (stat == nullptr) {
      continue;
    }
    char line[512] = "";
    const size_t got = std::fread(line, 1, sizeof line - 1, stat);
    std::fclose(stat);
    line[got] = 0;
    // "PID (COMMAND) STATE PPID ...": the command may hold anything, ')' included.
    const char* after_command = std::strrchr(line, ')');
    char state = 0;
    long parent = 0;
    if (after_command != nullptr &&
        std::sscanf(after_command + 1, " %c %ld", &state, &parent) == 2) {
      children.emplace(static_cast<pid_t>(parent), static_cast<pid_t>(pid));
    }
  }
  closedir(processes);
  return children;
}

// The processes below root now.
std::set<pid_t> Below(pid_t root) {
  const std::multimap<pid_t, pid_t> children = ChildrenByParent();
  std::set<pid_t> found;
  std::vector<pid_t> to_visit = {root};
  while (!to_visit.empty()) {
    const pid_t parent = to_visit.back();
    to_visit.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto child = first; child != last; ++child) {
      // The found set visits each process once, so a repeated entry cannot make the walk go round
      // forever.
      if (found.insert(child->second).second) {
        to_visit.push_back(child->second);
      }
    }
  }
  return found;
}

}  // namespace

void AdoptOrphans() {
#if defined(__linux__)
  prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
}

void EndDescendants(pid_t root) {
  // Stopped until none is found that was not stopped already: a stopped process starts nothing.
  std::set<pid_t> stopped;
  // Each pass rereads the tree, so a process started between passes by one not yet stopped is
  // caught on the next pass. The loop ends after a pass that stops no new process.
  for (bool more = true; more;) {
    more = false;
    for (const pid_t pid : Below(root)) {
      if (stopped.insert(pid).second) {
        kill(pid, SIGSTOP);
        more = true;
      }
    }
  }
  for (const pid_t pid : stopped) {
    kill(pid, SIGKILL);
  }
}

}  // namespace spihost
