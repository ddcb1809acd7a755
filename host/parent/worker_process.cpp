#include "host/parent/worker_process.h"

#include <system_error>

#include "host/shared/worker_protocol.h"
#include "loader/system_reasons.h"
#include "loader/utf16.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/shared/process_tree.h"

extern char** environ;
#endif

namespace spihost {
namespace {

using std::chrono::milliseconds;

// How often a wait looks again at a process that may have ended.
constexpr milliseconds kPollStep{10};

// How much of a line of a worker's standard error is passed on as one line.
constexpr size_t kLongestPrintedLine = 4096;

#if defined(_WIN32)
// One argument as CommandLineToArgvW reads it back: quoted, with backslashes before a quote
// doubled and the quote escaped.
std::wstring QuotedArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// Processes are started one at a time: the ends of a new worker's pipes that it inherits must
// not be inherited by another worker started at the same moment, or that one would keep them
// open and the first worker's end would never show.
std::mutex starting;

// A job object that ends every process in it once its last handle closes: when spihost ends,
// however it ends, the worker and whatever its plug-in started end with it.
HANDLE JobThatDiesWithSpihost() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job != nullptr &&
      !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    job = nullptr;
  }
  return job;
}
#else
// spihost's own environment with these NAME=VALUE variables in place of any of the same name.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& additions) {
  std::vector<std::string> variables = additions;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    const std::string name = text.substr(0, text.find('=') + 1);
    const bool replaced =
        std::any_of(additions.begin(), additions.end(),
                    [&](const std::string& a) { return a.compare(0, name.size(), name) == 0; });
    if (!replaced) {
      variables.push_back(text);
    }
  }
  return variables;
}

// A vector of C strings for exec, ending in null.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& text : strings) {
    pointers.push_back(const_cast<char*>(text.c_str()));
  }
  pointers.push_back(nullptr);
  return pointers;
}

// The most descriptors this process may have open, as the highest one a child may hold.
int OpenFilesLimit() {
  rlimit limit{};
  constexpr rlim_t kMost = 1 << 20;
  return getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < kMost
             ? static_cast<int>(limit.rlim_cur)
             : static_cast<int>(kMost);
}

// Closes every descriptor from first on, between fork and exec: a worker, and the plug-in in it,
// get nothing spihost was started with beyond standard input, output and error. close_range
// where the kernel has it, else one at a time (both safe after fork).
void CloseFrom(int first, int open_files) {
#if defined(SYS_close_range)
  if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) == 0) {
    return;
  }
#endif
  for (int descriptor = first; descriptor < open_files; ++descriptor) {
    close(descriptor);
  }
}

// Signals that a process's own code raises when it faults, as against those sent to it.
bool IsCrashSignal(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE ||
         signal == SIGABRT || signal == SIGSYS || signal == SIGTRAP;
}
#endif

}  // namespace

#if defined(_WIN32)

WorkerProcess::WorkerProcess(const std::vector<std::string>& command,
                             const std::vector<std::string>&,
                             std::function<void(const std::string&)> printed)
    : printed_(std::move(printed)) {
  std::wstring command_line;
  for (const std::string& word : command) {
    command_line += (command_line.empty() ? L"" : L" ") + QuotedArgument(utf16::FromUtf8(word));
  }
  std::lock_guard<std::mutex> lock(starting);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_input = nullptr, child_output = nullptr, child_errors = nullptr, input = nullptr,
         output = nullptr, errors = nullptr;
  if (!CreatePipe(&child_input, &input, &inheritable, 0) ||
      !CreatePipe(&output, &child_output, &inheritable, 0) ||
      !CreatePipe(&errors, &child_errors, &inheritable, 0)) {
    error_ = "cannot make pipes: " + system_reasons::Last();
    for (HANDLE handle : {child_input, input, child_output, output}) {
      if (handle != nullptr) {
        CloseHandle(handle);
      }
    }
    return;
  }
  SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errors, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_input;
  startup.hStdOutput = child_output;
  startup.hStdError = child_errors;
  PROCESS_INFORMATION information{};
  const std::wstring program = utf16::FromUtf8(command.front());
  // A process group of its own: the console's Ctrl-C reaches spihost alone, which asks its
  // workers to stop through their channel. Suspended until it is in its job.
  started_ = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                            CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                            &information) != 0;
  const std::string reason = started_ ? "" : system_reasons::Last();
  CloseHandle(child_input);
  CloseHandle(child_output);
  CloseHandle(child_errors);
  input_ = input;
  output_ = output;
  errors_ = errors;
  if (!started_) {
    error_ = "cannot start " + command.front() + ": " + reason;
    return;
  }
  process_ = information.hProcess;
  job_ = JobThatDiesWithSpihost();
  if (job_ != nullptr && !AssignProcessToJobObject(job_, process_)) {
    CloseHandle(job_);  // spihost itself runs in a job that allows no other: without one
    job_ = nullptr;
  }
  ResumeThread(information.hThread);
  CloseHandle(information.hThread);
  started_ = StartReaders();
}

bool WorkerProcess::WriteLine(const std::string& line) {
  const std::string bytes = line + "\n";
  DWORD written = 0;
  return WriteFile(input_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

bool WorkerProcess::HasEnded() {
  return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
}

bool WorkerProcess::HasOutputWaiting() {
  DWORD waiting = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return !lines_.empty() ||
         (PeekNamedPipe(output_, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0);
}

void WorkerProcess::Kill() {
  killed_ = true;
  if (job_ != nullptr) {
    TerminateJobObject(job_, 1);
  } else {
    TerminateProcess(process_, 1);
  }
}

WorkerProcess::Ending WorkerProcess::Finish(milliseconds grace) {
  if (!finished_) {
    CloseHandle(input_);
    input_ = nullptr;
    if (WaitForSingleObject(process_, static_cast<DWORD>(grace.count())) != WAIT_OBJECT_0) {
      Kill();
      WaitForSingleObject(process_, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    EndEverything();
    char text[40] = "";
    if (code >= 0xC0000000u) {
      std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
    } else if (code != 0) {
      std::snprintf(text, sizeof text, "exit status %lu", static_cast<unsigned long>(code));
    }
    ending_ = {text, code >= 0xC0000000u, killed_ && code == 1};
    finished_ = true;
  }
  return ending_;
}

void WorkerProcess::EndEverything() {
  if (job_ != nullptr) {
    TerminateJobObject(job_, 1);  // the programs its plug-in started, if any
  }
}

size_t WorkerProcess::ReadChunk(Pipe from, char* buffer, size_t size) {
  DWORD got = 0;
  return ReadFile(from, buffer, static_cast<DWORD>(size), &got, nullptr) ? got : 0;
}

void WorkerProcess::CloseEnds() {
  for (void* handle : {process_, job_, input_, output_, errors_}) {
    if (handle != nullptr) {
      CloseHandle(handle);
    }
  }
}

#else

WorkerProcess::WorkerProcess(const std::vector<std::string>& command,
                             const std::vector<std::string>& environment,
                             std::function<void(const std::string&)> printed)
    : printed_(std::move(printed)) {
  // -1 until made: a pipe that could not be made leaves its pair as it was, and the pairs made
  // before it are closed by what they hold, never by a number another worker's pipe now has.
  int to_child[2] = {-1, -1}, from_child[2] = {-1, -1}, errors_of_child[2] = {-1, -1};
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0 ||
      pipe2(errors_of_child, O_CLOEXEC) != 0) {
    error_ = "cannot make a pipe: " + system_reasons::Last();
    for (int descriptor : {to_child[0], to_child[1], from_child[0], from_child[1]}) {
      if (descriptor >= 0) {
        close(descriptor);
      }
    }
    return;
  }
  const std::vector<std::string> variables = EnvironmentWith(environment);
  const std::vector<char*> argv = Pointers(command), envp = Pointers(variables);
  const pid_t parent = getpid();
  const int open_files = OpenFilesLimit();
  pid_ = fork();
  if (pid_ == 0) {
    // Only what is safe between fork and exec in a process with threads. A process group of its
    // own: the terminal's Ctrl-C reaches spihost alone, and ending the group ends whatever the
    // plug-in started. It dies with spihost, even one killed outright.
    setpgid(0, 0);
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (getppid() != parent) {
      _exit(127);  // spihost ended before the line above took effect
    }
    // The pipes become standard input and output, without close-on-exec (dup2 onto itself would
    // keep it, but spihost keeps descriptors 0 to 2 open, so no pipe lies there).
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    dup2(errors_of_child[1], 2);
    CloseFrom(3, open_files);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  const std::string reason = pid_ < 0 ? system_reasons::Last() : "";
  close(to_child[0]);
  close(from_child[1]);
  close(errors_of_child[1]);
  input_ = to_child[1];
  output_ = from_child[0];
  errors_ = errors_of_child[0];
  if (pid_ < 0) {
    error_ = "cannot start a process: " + reason;
    return;
  }
  setpgid(pid_, pid_);  // as the child does, whichever runs first
  // A worker that stops reading must not stop spihost: writes that would block fail instead.
  fcntl(input_, F_SETFL, fcntl(input_, F_GETFL) | O_NONBLOCK);
  started_ = StartReaders();
}

bool WorkerProcess::WriteLine(const std::string& line) {
  const std::string bytes = line + "\n";
  for (size_t written = 0; written < bytes.size();) {
    const ssize_t step = write(input_, bytes.data() + written, bytes.size() - written);
    if (step > 0) {
      written += static_cast<size_t>(step);
      continue;
    }
    if (step < 0 && errno == EINTR) {
      continue;
    }
    pollfd room{input_, POLLOUT, 0};
    if (step < 0 && errno == EAGAIN && poll(&room, 1, 1000) > 0) {
      continue;
    }
    return false;
  }
  return true;
}

bool WorkerProcess::HasEnded() {
  siginfo_t information{};
  return waitid(P_PID, static_cast<id_t>(pid_), &information, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         information.si_pid == pid_;
}

bool WorkerProcess::HasOutputWaiting() {
  pollfd readable{output_, POLLIN, 0};
  std::lock_guard<std::mutex> lock(mutex_);
  return !lines_.empty() || poll(&readable, 1, 0) > 0;
}

void WorkerProcess::Kill() {
  killed_ = true;
  EndDescendants(pid_);  // first: once the worker is gone, its orphans go to init
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);  // should it not lead its group yet
}

WorkerProcess::Ending WorkerProcess::Finish(milliseconds grace) {
  if (!finished_) {
    close(input_);
    input_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!HasEnded()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        Kill();
        break;
      }
      std::this_thread::sleep_for(kPollStep);
    }
    // Ended, and not yet reaped: its process id, and so its group's, cannot be taken by another
    // process until then.
    siginfo_t information{};
    while (waitid(P_PID, static_cast<id_t>(pid_), &information, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    EndEverything();
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
      const int signal = WTERMSIG(status);
      ending_ = {"signal " + std::to_string(signal) + " (" + strsignal(signal) + ")",
                 IsCrashSignal(signal), killed_ && signal == SIGKILL};
    } else if (WEXITSTATUS(status) != 0) {
      ending_ = {"exit status " + std::to_string(WEXITSTATUS(status)), false, killed_};
    }
    finished_ = true;
  }
  return ending_;
}

void WorkerProcess::EndEverything() {
  kill(-pid_, SIGKILL);  // the programs its plug-in started, if any
}

size_t WorkerProcess::ReadChunk(Pipe from, char* buffer, size_t size) {
  // Woken every step to see whether the reader is to stop: a program the plug-in started may
  // hold the pipe open after the worker has ended.
  pollfd readable{from, POLLIN, 0};
  while (!closing_) {
    const int ready = poll(&readable, 1, 100);
    if (ready < 0 && errno != EINTR) {
      return 0;
    }
    if (ready <= 0) {
      continue;
    }
    const ssize_t got = read(from, buffer, size);
    if (got >= 0 || errno != EINTR) {
      return got > 0 ? static_cast<size_t>(got) : 0;
    }
  }
  return 0;
}

void WorkerProcess::CloseEnds() {
  for (int descriptor : {input_, output_, errors_}) {
    if (descriptor >= 0) {
      close(descriptor);
    }
  }
}

#endif

WorkerProcess::~WorkerProcess() {
  if (started_ && !finished_) {
    Kill();
    Finish(milliseconds(0));
  }
  closing_ = true;
  for (std::thread* reader : {&reader_, &errors_reader_}) {
    if (reader->joinable()) {
      reader->join();
    }
  }
  CloseEnds();
}

bool WorkerProcess::StartReaders() {
  try {
    reader_ = std::thread([this] { ReadOutput(); });
    errors_reader_ = std::thread([this] { PassOnErrors(); });
    return true;
  } catch (const std::system_error& failure) {
    error_ = std::string("cannot start a thread: ") + failure.what();
    Kill();
    Finish(milliseconds(0));
    return false;
  }
}

// Passes on what the process prints on its standard error, a line at a time; a line longer than
// kLongestPrintedLine in pieces of that length.
void WorkerProcess::PassOnErrors() {
  std::string pending;
  char buffer[4096];
  for (size_t got; (got = ReadChunk(errors_, buffer, sizeof buffer)) > 0;) {
    pending.append(buffer, got);
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      const bool carriage_return = end > start && pending[end - 1] == '\r';
      printed_(pending.substr(start, end - start - carriage_return));
    }
    pending.erase(0, start);
    for (; pending.size() >= kLongestPrintedLine; pending.erase(0, kLongestPrintedLine)) {
      printed_(pending.substr(0, kLongestPrintedLine));
    }
  }
  if (!pending.empty()) {
    printed_(pending);
  }
}

// Splits what the process prints into lines (a Windows line end loses its carriage return) until
// its output ends, or a line grows past the protocol's limit.
void WorkerProcess::ReadOutput() {
  std::string pending;
  char buffer[4096];
  for (size_t got; (got = ReadChunk(output_, buffer, sizeof buffer)) > 0;) {
    pending.append(buffer, got);
    std::lock_guard<std::mutex> lock(mutex_);
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      const bool carriage_return = end > start && pending[end - 1] == '\r';
      lines_.push_back(pending.substr(start, end - start - carriage_return));
    }
    pending.erase(0, start);
    arrived_.notify_all();
    if (pending.size() > worker_protocol::kLongestLine) {
      overlong_ = true;
      break;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  arrived_.notify_all();
}

WorkerProcess::Read WorkerProcess::ReadLine(std::string& line, milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!arrived_.wait_for(lock, limit, [this] { return !lines_.empty() || ended_; })) {
    return Read::kTimedOut;
  }
  if (lines_.empty()) {
    return overlong_ ? Read::kOverlong : Read::kEnded;
  }
  line = std::move(lines_.front());
  lines_.pop_front();
  return line.size() > worker_protocol::kLongestLine ? Read::kOverlong : Read::kLine;
}

}  // namespace spihost
