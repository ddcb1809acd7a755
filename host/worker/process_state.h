// The process state a plug-in can change behind a worker's back and that would steer its later
// jobs: the working folder, the umask, signal dispositions and the signal mask, pending alarms
// and interval timers, resource limits; on Windows the current folder and the crash handler.
// Taken once before the module is loaded, and put back after every call into the plug-in, so
// that each job starts as the first did and every file is written with the parent's umask.
#pragma once

#include <memory>

namespace spihost {

class ProcessState {
 public:
  // The state as it is now.
  ProcessState();
  ~ProcessState();
  ProcessState(const ProcessState&) = delete;
  ProcessState& operator=(const ProcessState&) = delete;

  // Puts the state back as it was taken. False where some of it cannot be put back (a hard
  // resource limit lowered, the working folder gone): the process is then no longer fit for
  // another job.
  bool Restore();

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace spihost
