/*
 * Takes a snapshot of process-wide state when constructed and puts it back on Restore. On Windows
 * the snapshot is the current folder, the error mode and the unhandled-exception filter. On POSIX
 * it is an open descriptor of the working folder, the umask, the signal mask, the action of each
 * signal that can be read, and each resource limit that can be read. The destructor only closes
 * that descriptor.
 */
#include "host/worker/process_state.h"

#if defined(_WIN32)
#include <windows.h>

#include <string>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <vector>
#endif

namespace spihost {

#if defined(_WIN32)

struct ProcessState::Saved {
  std::wstring folder;
  UINT error_mode = 0;
  LPTOP_LEVEL_EXCEPTION_FILTER crash_filter = nullptr;
};

ProcessState::ProcessState() : saved_(std::make_unique<Saved>()) {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  saved_->folder.resize(size);
  // The first call gives the size counting the terminating null, and the second gives the length
  // without it, so the string ends up holding no null.
  saved_->folder.resize(GetCurrentDirectoryW(size, saved_->folder.data()));
  saved_->error_mode = GetErrorMode();
  // The filter in force is learnt only by replacing it: put straight back.
  saved_->crash_filter = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(saved_->crash_filter);
}

ProcessState::~ProcessState() = default;

bool ProcessState::Restore() {
  SetErrorMode(saved_->error_mode);
  SetUnhandledExceptionFilter(saved_->crash_filter);
  return SetCurrentDirectoryW(saved_->folder.c_str()) != 0;
}

#else

namespace {

constexpr int kTimers[] = {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF};

}  // namespace

struct ProcessState::Saved {
  int folder = -1;
  mode_t umask = 0;
  sigset_t mask{};
  std::vector<std::pair<int, struct sigaction> > actions;
  std::vector<std::pair<int, rlimit> > limits;
};

ProcessState::ProcessState() : saved_(std::make_unique<Saved>()) {
  // Holding a descriptor rather than a path lets fchdir return to this folder. It is -1 when open
  // fails, and Restore then always reports false.
  saved_->folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The umask can only be read by setting one, so it is set straight back.
  saved_->umask = umask(0);
  umask(saved_->umask);
  // With a null new set, sigprocmask only reads the current mask.
  sigprocmask(SIG_SETMASK, nullptr, &saved_->mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    // SIGKILL and SIGSTOP cannot be caught; the C library keeps a few real-time signals.
    if (signal != SIGKILL && signal != SIGSTOP && sigaction(signal, nullptr, &action) == 0) {
      saved_->actions.emplace_back(signal, action);
    }
  }
  // Limits that cannot be read are not saved, so Restore leaves them as they are.
  for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
    rlimit limit{};
    if (getrlimit(static_cast<__rlimit_resource>(resource), &limit) == 0) {
      saved_->limits.emplace_back(resource, limit);
    }
  }
}

ProcessState::~ProcessState() {
  if (saved_->folder >= 0) {
    close(saved_->folder);
  }
}

bool ProcessState::Restore() {
  // Timers first: an alarm the plug-in set must not go off in the next job.
  for (int timer : kTimers) {
    const itimerval none{};
    // An all-zero itimerval disarms the timer.
    setitimer(static_cast<__itimer_which>(timer), &none, nullptr);
  }
  for (const auto& [signal, action] : saved_->actions) {
    sigaction(signal, &action, nullptr);
  }
  sigprocmask(SIG_SETMASK, &saved_->mask, nullptr);
  umask(saved_->umask);
  bool restored = saved_->folder >= 0 && fchdir(saved_->folder) == 0;
  // setrlimit is tried only for limits that differ from the saved ones, so a limit left alone can
  // never make Restore fail.
  for (const auto& [resource, limit] : saved_->limits) {
    const auto which = static_cast<__rlimit_resource>(resource);
    rlimit now{};
    if (getrlimit(which, &now) == 0 &&
        (now.rlim_cur != limit.rlim_cur || now.rlim_max != limit.rlim_max) &&
        setrlimit(which, &limit) != 0) {
      restored = false;  // a lowered hard limit is for good
    }
  }
  // Only the working folder and the resource limits decide the result. Failures to restore timers,
  // signals or the umask are not counted.
  return restored;
}

#endif

}  // namespace spihost
