/*
 * Starts a worker program with its standard input and output on pipes and its standard error
 * shared with this process. On Windows this goes through CreateProcessW; elsewhere it goes through
 * fork and execv. The constructor then starts a reader thread, which splits the output into lines
 * under mutex_ and signals arrived_, and ReadLine waits on that signal with a time limit. Finish
 * closes the input, waits for the process and turns its exit into a short text, doing so once. The
 * destructor kills and finishes a running process before joining the reader, since the reader sees
 * the end of output only once the process has ended.
 */
#include "host/worker_process.h"

#include "loader/utf16.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace spihost {
namespace {

#if defined(_WIN32)
// One argument as CommandLineToArgvW reads it back: quoted, with backslashes before a quote
// doubled and the quote escaped.
std::wstring QuotedArgument(const std::wstring& argument) {
  // Each argument is wrapped in quotes, so an empty one becomes "" and spaces stay inside.
  // Backslashes are counted, not copied, until it is known what follows them. Before a quote they
  // are doubled plus one that escapes the quote, so a\"b becomes "a\\\"b". Before any other
  // character they stay as they were.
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
#endif

}  // namespace

#if defined(_WIN32)

WorkerProcess::WorkerProcess(const std::vector<std::string>& command) {
  std::wstring command_line;
  for (const std::string& word : command) {
    // Every word, the program included, is quoted and joined by single spaces. The program is also
    // passed on its own below, so it is not looked up on the search path.
    command_line += (command_line.empty() ? L"" : L" ") + QuotedArgument(utf16::FromUtf8(word));
  }
  std::lock_guard<std::mutex> lock(starting);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_input = nullptr, child_output = nullptr, input = nullptr, output = nullptr;
  if (!CreatePipe(&child_input, &input, &inheritable, 0) ||
      !CreatePipe(&output, &child_output, &inheritable, 0)) {
    error_ = "cannot make pipes (error " + std::to_string(GetLastError()) + ")";
    return;
  }
  // Only the child's ends stay inheritable. If the child inherited the write end of its own input,
  // that input would never end when Finish closes input_.
  SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_input;
  startup.hStdOutput = child_output;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION information{};
  const std::wstring program = utf16::FromUtf8(command.front());
  started_ = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                            nullptr, nullptr, &startup, &information) != 0;
  // This process closes its copies of the child's ends, so the output pipe breaks when the child
  // ends and ReadFile then fails, ending the reader.
  CloseHandle(child_input);
  CloseHandle(child_output);
  // These are stored even when starting failed, so the destructor's CloseEnds closes them.
  input_ = input;
  output_ = output;
  if (!started_) {
    error_ = "cannot start " + command.front() + " (error " + std::to_string(GetLastError()) + ")";
    return;
  }
  CloseHandle(information.hThread);
  process_ = information.hProcess;
  reader_ = std::thread([this] { ReadOutput(); });
}

bool WorkerProcess::WriteLine(const std::string& line) {
  const std::string bytes = line + "\n";
  DWORD written = 0;
  return WriteFile(input_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

void WorkerProcess::Kill() {
  // Exit code 1 makes Finish report "exit status 1".
  TerminateProcess(process_, 1);
}

void WorkerProcess::Interrupt() {}

std::string WorkerProcess::Finish() {
  if (!finished_) {
    // Closing the input first lets a worker that is waiting for its next job see the end of its
    // input and end by itself before the wait.
    CloseHandle(input_);
    input_ = nullptr;
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    char text[40] = "";
    // Codes from 0xC0000000 up are shown in hex, as "exception 0xC0000005"; other non-zero codes
    // are shown in decimal; 0 leaves the text empty.
    if (code >= 0xC0000000u) {
      std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
    } else if (code != 0) {
      std::snprintf(text, sizeof text, "exit status %lu", static_cast<unsigned long>(code));
    }
    ending_ = text;
    finished_ = true;
  }
  return ending_;
}

size_t WorkerProcess::ReadChunk(char* buffer, size_t size) {
  DWORD got = 0;
  return ReadFile(output_, buffer, static_cast<DWORD>(size), &got, nullptr) ? got : 0;
}

void WorkerProcess::CloseEnds() {
  for (void* handle : {process_, input_, output_}) {
    if (handle != nullptr) {
      CloseHandle(handle);
    }
  }
}

#else

WorkerProcess::WorkerProcess(const std::vector<std::string>& command) {
  int to_child[2], from_child[2];
  // O_CLOEXEC keeps these ends out of workers that other threads start at the same moment. dup2
  // below gives the child copies of its two ends without the flag, so only those survive execv.
  if (pipe2(to_child, O_CLOEXEC) != 0) {
    error_ = std::string("cannot make a pipe: ") + std::strerror(errno);
    return;
  }
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    error_ = std::string("cannot make a pipe: ") + std::strerror(errno);
    close(to_child[0]);
    close(to_child[1]);
    return;
  }
  // argv is built before fork, so the child only calls dup2, execv and _exit; its pointers point
  // into command, which outlives execv.
  std::vector<char*> argv;
  for (const std::string& word : command) {
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // Only what is safe between fork and exec in a process with threads.
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    // execv takes argv[0] as a path and does no search. If it fails, the child exits with 127,
    // which Finish reports as "exit status 127".
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent closes the child's ends at once, so the reader reaches end of file when the child
  // ends. This also runs when fork failed, and the kept ends are stored for CloseEnds.
  close(to_child[0]);
  close(from_child[1]);
  input_ = to_child[1];
  output_ = from_child[0];
  if (pid_ < 0) {
    error_ = std::string("cannot start a process: ") + std::strerror(errno);
    return;
  }
  started_ = true;
  reader_ = std::thread([this] { ReadOutput(); });
}

bool WorkerProcess::WriteLine(const std::string& line) {
  const std::string bytes = line + "\n";
  // A write may take only part of the line or be interrupted, so the loop resumes at the first
  // unwritten byte. It retries on EINTR and gives up on any other error or on a write of nothing.
  for (size_t written = 0; written < bytes.size();) {
    const ssize_t step = write(input_, bytes.data() + written, bytes.size() - written);
    if (step < 0 && errno == EINTR) {
      continue;
    }
    if (step <= 0) {
      return false;
    }
    written += static_cast<size_t>(step);
  }
  return true;
}

void WorkerProcess::Kill() {
  // SIGKILL cannot be caught, so Finish then reports signal 9.
  kill(pid_, SIGKILL);
}

void WorkerProcess::Interrupt() {
  kill(pid_, SIGINT);
}

std::string WorkerProcess::Finish() {
  if (!finished_) {
    close(input_);
    input_ = -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal death reads as "signal 11 (Segmentation fault)". A normal exit is reported only
    // when its status is not 0.
    if (WIFSIGNALED(status)) {
      ending_ =
          "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    } else if (WEXITSTATUS(status) != 0) {
      ending_ = "exit status " + std::to_string(WEXITSTATUS(status));
    }
    finished_ = true;
  }
  return ending_;
}

size_t WorkerProcess::ReadChunk(char* buffer, size_t size) {
  for (;;) {
    const ssize_t got = read(output_, buffer, size);
    // Interrupted reads are retried; end of file and every other error give 0, which ends
    // ReadOutput.
    if (got >= 0 || errno != EINTR) {
      return got > 0 ? static_cast<size_t>(got) : 0;
    }
  }
}

void WorkerProcess::CloseEnds() {
  // Finish sets input_ to -1, so it is not closed a second time here.
  for (int descriptor : {input_, output_}) {
    if (descriptor >= 0) {
      close(descriptor);
    }
  }
}

#endif

WorkerProcess::~WorkerProcess() {
  // Kill comes before Finish, because Finish waits without a limit and a hung worker would keep it
  // waiting.
  if (started_ && !finished_) {
    Kill();
    Finish();
  }
  // The reader is joined only after the process has ended; until then, its read may not return.
  if (reader_.joinable()) {
    reader_.join();
  }
  CloseEnds();
}

// Splits what the process prints into lines (a Windows line end loses its carriage return) until
// its output ends.
void WorkerProcess::ReadOutput() {
  // pending holds the bytes after the last line end, so a line split across chunks is joined:
  // "ab\r\nc" then "d\n" give "ab" and "cd".
  std::string pending;
  char buffer[4096];
  for (size_t got; (got = ReadChunk(buffer, sizeof buffer)) > 0;) {
    pending.append(buffer, got);
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const bool carriage_return = end > 0 && pending[end - 1] == '\r';
      lines_.push_back(pending.substr(0, carriage_return ? end - 1 : end));
    }
    arrived_.notify_all();
  }
  // ended_ is set after the last lines are queued, so ReadLine hands those lines out before it
  // reports kEnded.
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  arrived_.notify_all();
}

WorkerProcess::Read WorkerProcess::ReadLine(std::string& line, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for with a predicate returns false only when neither a line nor the end came within
  // limit.
  if (!arrived_.wait_for(lock, limit, [this] { return !lines_.empty() || ended_; })) {
    return Read::kTimedOut;
  }
  if (lines_.empty()) {
    return Read::kEnded;
  }
  line = std::move(lines_.front());
  lines_.pop_front();
  return Read::kLine;
}

}  // namespace spihost
