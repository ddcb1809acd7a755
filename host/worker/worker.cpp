#include "host/worker/worker.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "host/shared/worker_command.h"
#include "host/worker/module_answers.h"
#include "host/worker/picture_conversion.h"
#include "host/worker/process_state.h"
#if !defined(_WIN32)
#include "host/shared/process_tree.h"
#endif
#include "host/file_names.h"
#include "host/shared/utf8.h"
#include "host/shared/worker_protocol.h"
#include "loader/plugin_loader.h"
#include "loader/utf16.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace spihost {
namespace {

using named_calls::NamedCalls;
using plugin_loader::PluginModule;

#if defined(_WIN32)
// What a crash in the job in hand sends the parent: the protocol's crashed line, made when the
// job starts, whose last 8 digits the exception's code fills in, so that a crashed process need
// not allocate. Under Wine the exit status that reaches a Linux parent keeps only its low byte.
std::string crash_line;
HANDLE crash_channel = nullptr;

// A plug-in that crashes ends the worker at once, after saying so on the channel, with the
// exception's code as its exit code: no error dialog, no debugger writing on the channel.
LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  if (!crash_line.empty()) {
    char* digits = &crash_line[crash_line.size() - 9];  // before the line end
    for (int i = 0; i < 8; ++i) {
      digits[i] = "0123456789ABCDEF"[(code >> (28 - 4 * i)) & 15];
    }
    DWORD written = 0;
    WriteFile(crash_channel, crash_line.data(), static_cast<DWORD>(crash_line.size()), &written,
              nullptr);
  }
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

// Gets the crashed line of this job ready.
void ExpectCrashIn(size_t id) {
  crash_line = worker_protocol::CrashedLine(id, "exception 0x00000000") + "\n";
}

// A POSIX path made absolute and normal, as Windows names are: "." and empty parts dropped, ".."
// taking the part before it away.
std::string NormalPosixPath(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t start = 0; start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string normal;
  for (const std::string& part : parts) {
    normal += "/" + part;
  }
  return normal.empty() ? "/" : normal;
}

// A POSIX path as this process under Wine opens it, spelt by Wine's own mapping (a drive such as
// Z:, or \\?\unix where no drive holds it); none where Wine cannot spell it faithfully: a name
// that is not UTF-8 (Wine shows each such byte as U+FFFD, so that two names become one), or one
// that does not map back whole (a backslash, which Windows takes for a separator; a character
// Windows names cannot hold, such as a tab, a quote or '*').
std::optional<std::string> WineName(const std::string& path) {
  using DosName = WCHAR*(CDECL*)(const char*);
  using UnixName = char*(CDECL*)(const WCHAR*);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  static const auto dos_name = reinterpret_cast<DosName>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_dos_file_name")));
  static const auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
  if (dos_name == nullptr || unix_name == nullptr) {
    return path;  // not under Wine: the names are as good as they come
  }
  const std::string normal = NormalPosixPath(path);
  WCHAR* mapped = IsUtf8(normal) ? dos_name(normal.c_str()) : nullptr;
  if (mapped == nullptr) {
    return std::nullopt;
  }
  char* back = unix_name(mapped);
  const bool faithful = back != nullptr && normal == back;
  std::string spelt = utf16::ToUtf8(mapped);
  HeapFree(GetProcessHeap(), 0, mapped);
  if (back != nullptr) {
    HeapFree(GetProcessHeap(), 0, back);
  }
  return faithful ? std::optional<std::string>(spelt) : std::nullopt;
}
#else
void ExpectCrashIn(size_t) {}  // a crash ends the worker by a signal, which the parent sees

std::optional<std::string> WineName(const std::string& path) {
  return path;
}
#endif

// A name as this process opens it: absolute, below the parent's folder where it is relative, so
// that a plug-in that changes the working folder changes no later job's files. None where Wine
// cannot spell it.
std::optional<std::string> Opened(const std::string& name, const WorkerOptions& options) {
  if (options.unix_names) {
    return WineName(!name.empty() && name[0] == '/' ? name : options.folder + "/" + name);
  }
  return ShownName(PathOf(options.folder) / PathOf(name));
}

// A relative POSIX name spelt for Windows, each part as it is with '\\' between them; none where a
// part would not come through whole: not UTF-8, or holding a character Windows names cannot hold
// (a control character, a backslash, "*:<>?|), or ending in a dot or a space, which Windows drops.
std::optional<std::string> WindowsRelativeName(const std::string& name) {
  std::string spelt;
  for (size_t start = 0; start <= name.size();) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string part = name.substr(start, end - start);
    const bool whole =
        !part.empty() && IsUtf8(part) && part.back() != '.' && part.back() != ' ' &&
        std::none_of(part.begin(), part.end(), [](char c) {
          return static_cast<unsigned char>(c) < 0x20 || std::strchr("\\\"*:<>?|", c) != nullptr;
        });
    if (!whole) {
      return std::nullopt;
    }
    spelt += (spelt.empty() ? "" : "\\") + part;
    start = end + 1;
  }
  return spelt;
}

// The job's names as this process opens them: the input, the output's folder, and the output's
// name below it; false where Wine cannot spell one.
bool OpenedNames(const Job& job, const WorkerOptions& options, Job& opened) {
  const std::optional<std::string> input = Opened(job.input, options);
  const std::optional<std::string> folder = Opened(job.output_folder, options);
  const std::optional<std::string> output = options.unix_names && job.task == Task::kConvert
                                                ? WindowsRelativeName(job.output_name)
                                                : job.output_name;
  if (!input || !folder || !output) {
    return false;
  }
  opened = job;
  opened.input = *input;
  opened.output_folder = *folder;
  opened.output_name = *output;
  return true;
}

// The parent's channel: the standard input and output the worker was started with, taken over
// before the module is loaded. Standard input then reads nothing and standard output goes where
// standard error goes, so that nothing a plug-in prints or reads touches the channel, and the
// programs a plug-in starts do not inherit it.
class Channel {
 public:
  Channel();
  // The next line from the parent, without its line end; false once the parent has closed the
  // channel, or sent a line longer than the protocol allows.
  bool ReadLine(std::string& line);
  // Sends a line to the parent; a worker whose parent is gone ends here.
  void Send(const std::string& line);

 private:
  size_t Read(char* buffer, size_t size);  // 0 at the end
  void Write(const std::string& bytes);    // ends the worker when the parent is gone

  std::string pending_;
  std::mutex sending_;
#if defined(_WIN32)
  HANDLE in_ = nullptr;
  HANDLE out_ = nullptr;
#else
  int in_ = -1;
  int out_ = -1;
#endif
};

#if defined(_WIN32)
Channel::Channel() {
  const HANDLE self = GetCurrentProcess();
  DuplicateHandle(self, GetStdHandle(STD_INPUT_HANDLE), self, &in_, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  DuplicateHandle(self, GetStdHandle(STD_OUTPUT_HANDLE), self, &out_, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  // Closing the C runtime's descriptors 0 and 1 also closes the inheritable handles of the pipes.
  const int nothing = _open("NUL", _O_RDONLY | _O_BINARY);
  _dup2(nothing, 0);
  _close(nothing);
  _dup2(_fileno(stderr), 1);
  SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(0)));
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  crash_channel = out_;
  SetUnhandledExceptionFilter(EndOnCrash);
}

size_t Channel::Read(char* buffer, size_t size) {
  DWORD got = 0;
  return ReadFile(in_, buffer, static_cast<DWORD>(size), &got, nullptr) ? got : 0;
}

void Channel::Write(const std::string& bytes) {
  DWORD written = 0;
  if (!WriteFile(out_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    ExitProcess(1);
  }
}
#else
Channel::Channel() : in_(fcntl(0, F_DUPFD_CLOEXEC, 3)), out_(fcntl(1, F_DUPFD_CLOEXEC, 3)) {
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  dup2(nothing, 0);
  close(nothing);
  dup2(2, 1);
  // In a process group of its own, a plug-in that writes to the terminal is not stopped for it.
  // SIGPIPE is ignored from spihost's start: a write to a parent that is gone fails instead.
  signal(SIGTTOU, SIG_IGN);
}

size_t Channel::Read(char* buffer, size_t size) {
  for (;;) {
    const ssize_t got = read(in_, buffer, size);
    if (got >= 0 || errno != EINTR) {
      return got > 0 ? static_cast<size_t>(got) : 0;
    }
  }
}

void Channel::Write(const std::string& bytes) {
  for (size_t written = 0; written < bytes.size();) {
    const ssize_t step = write(out_, bytes.data() + written, bytes.size() - written);
    if (step < 0 && errno == EINTR) {
      continue;
    }
    if (step <= 0) {
      _exit(1);
    }
    written += static_cast<size_t>(step);
  }
}
#endif

bool Channel::ReadLine(std::string& line) {
  for (;;) {
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      line = pending_.substr(0, end - (end > 0 && pending_[end - 1] == '\r'));
      pending_.erase(0, end + 1);
      return true;
    }
    char buffer[4096];
    const size_t got = Read(buffer, sizeof buffer);
    if (got == 0 || pending_.size() > worker_protocol::kLongestLine) {
      return false;
    }
    pending_.append(buffer, got);
  }
}

void Channel::Send(const std::string& line) {
  std::lock_guard<std::mutex> lock(sending_);
  Write(line + "\n");
}

// The jobs the parent sends, read by a thread of their own so that a stop arrives while the
// plug-in is loading a picture.
class Requests {
 public:
  explicit Requests(Channel& channel) : reader_([this, &channel] { Read(channel); }) {}
  ~Requests() { reader_.join(); }

  // The next job, or none once the parent has closed the channel.
  std::optional<worker_protocol::Request> Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [this] { return !jobs_.empty() || closed_; });
    if (jobs_.empty()) {
      return std::nullopt;
    }
    worker_protocol::Request request = std::move(jobs_.front());
    jobs_.pop_front();
    return request;
  }

  // Set once the parent asks to stop the job in hand.
  const std::atomic<bool>& stop() const { return stop_; }

 private:
  void Read(Channel& channel) {
    for (std::string line; channel.ReadLine(line);) {
      std::optional<worker_protocol::Request> request = worker_protocol::ParseRequest(line);
      if (!request) {
        break;  // not spihost's parent: serve no more
      }
      if (request->stop) {
        stop_ = true;
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = false;  // a stop is for the job it came during
      jobs_.push_back(std::move(*request));
      arrived_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    arrived_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<worker_protocol::Request> jobs_;
  bool closed_ = false;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// A job's messages, passed to the parent with the job's id.
class ToParent : public Messages {
 public:
  ToParent(Channel& channel, size_t id) : channel_(channel), id_(id) {}
  void Out(const std::string& line) override { channel_.Send(worker_protocol::OutLine(id_, line)); }
  void Problem(const std::string& line) override {
    channel_.Send(worker_protocol::ProblemLine(id_, line));
  }
  void Temporary(const std::string& name) {
    channel_.Send(worker_protocol::TemporaryLine(id_, name));
  }
  void Data(const std::string& bytes) { channel_.Send(worker_protocol::DataLine(id_, bytes)); }
  void Size(int32_t width, int32_t height) {
    channel_.Send(worker_protocol::SizeLine(id_, width, height));
  }

 private:
  Channel& channel_;
  size_t id_;
};

// Why the module cannot serve jobs of this task; empty when it can. Any module can describe
// itself; probing and converting need an input plug-in with IsSupported and GetPicture.
std::string WhyUnusable(const PluginModule& module, const std::string& module_path, Task task) {
  if (task == Task::kDescribe) {
    return "";
  }
  const std::string version = InterfaceVersion(module);
  if (version != kInputPluginInterface) {
    return module_path + ": its interface is \"" + version + "\"" + InterfaceRemark(version);
  }
  for (const auto& [name, present] :
       {std::pair{"IsSupported", module.exports().IsSupported != nullptr},
        std::pair{"GetPicture", module.exports().GetPicture != nullptr}}) {
    if (!present) {
      return module_path + ": the module does not export " + name;
    }
  }
  return "";
}

// Does one job the parent sent.
Outcome DoJob(const PluginModule& module, const std::string& module_path, const NamedCalls& calls,
              const Job& job, const WorkerOptions& options, const std::atomic<bool>& stop,
              ProcessState& state, ToParent& messages) {
  Job opened;
  if (!OpenedNames(job, options, opened)) {
    messages.Problem(job.input +
                     ": Wine cannot spell its name, or its output's, for a Windows plug-in: a "
                     "byte that is not UTF-8, a backslash or a character Windows names cannot "
                     "hold");
    return Outcome::kFailed;
  }
  if (job.task != options.task) {
    messages.Problem(job.input + ": a worker for other jobs was sent this one");
    return Outcome::kFailed;
  }
  switch (job.task) {
    case Task::kDescribe:
      return DescribeModule(module, module_path, messages);
    case Task::kProbe:
      return ProbeFile(calls, job.input, opened.input, messages);
    case Task::kConvert:
      break;
  }
  const ConversionSteps steps = {
      [&messages](const std::string& name) { messages.Temporary(name); },
      [&state] { state.Restore(); },
      [&messages](const std::string& bytes) { messages.Data(bytes); },
      [&messages](int32_t width, int32_t height) { messages.Size(width, height); }};
  return ConvertPicture(calls, job, opened, options.settings, stop, messages, steps);
}

}  // namespace

int RunWorker(const std::string& module_path, const std::vector<std::string>& arguments) {
  Channel channel;     // first of all: the module is loaded after it
  ProcessState state;  // as every job is to find it
#if !defined(_WIN32)
  // What a plug-in starts stays below this process, in a session of its own or not, and ends
  // with it.
  AdoptOrphans();
  struct EndStarted {
    ~EndStarted() { EndDescendants(getpid()); }
  } end_started;
#endif
  const std::optional<WorkerOptions> options = ParseWorkerArguments(arguments);
  if (!options) {
    channel.Send(worker_protocol::UnusableLine("a worker started with arguments it does not take"));
    return 2;
  }
  if (options->unix_names) {
    ShowNamesAsPosix();
  }
  std::string error;
  const std::unique_ptr<const PluginModule> module =
      plugin_loader::LoadPluginModule(Opened(module_path, *options).value_or(module_path), &error);
  if (module == nullptr) {
    channel.Send(worker_protocol::UnusableLine(module_path + ": " + error));
    return 1;
  }
  const std::string unusable = WhyUnusable(*module, module_path, options->task);
  if (!unusable.empty()) {
    channel.Send(worker_protocol::UnusableLine(unusable));
    return 1;
  }
  channel.Send(worker_protocol::ReadyLine());

  const NamedCalls calls(*module, named_calls::ViewerNames(*module));
  Requests requests(channel);
  while (const std::optional<worker_protocol::Request> request = requests.Next()) {
    ToParent messages(channel, request->id);
    ExpectCrashIn(request->id);
    Outcome outcome = Outcome::kFailed;
    try {
      outcome = DoJob(*module, module_path, calls, request->job, *options, requests.stop(), state,
                      messages);
    } catch (const std::bad_alloc&) {
      messages.Problem(request->job.input + ": spihost had not enough memory for it");
    }
    const bool fit = state.Restore();
    if (!fit) {
      channel.Send(worker_protocol::RetireLine(request->id));
    }
    channel.Send(worker_protocol::DoneLine(request->id, outcome));
    if (!fit) {
      break;
    }
  }
  return 0;
}

}  // namespace spihost
