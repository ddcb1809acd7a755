#include "host/conversion/worker.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "host/conversion/module_answers.h"
#include "host/conversion/worker_protocol.h"
#include "loader/plugin_loader.h"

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

constexpr const char* kTaskNames[] = {"describe", "probe", "convert"};

// What a worker is started with.
struct WorkerOptions {
  Task task = Task::kConvert;
  ConversionSettings settings;
};

std::optional<WorkerOptions> ParseWorkerArguments(const std::vector<std::string>& arguments) {
  WorkerOptions options;
  if (arguments.empty()) {
    return std::nullopt;
  }
  size_t task = 0;
  while (task < 3 && arguments[0] != kTaskNames[task]) {
    ++task;
  }
  if (task == 3) {
    return std::nullopt;
  }
  options.task = static_cast<Task>(task);
  ConversionSettings& settings = options.settings;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    const bool has_value = i + 1 < arguments.size();
    if (option == "--format" && has_value) {
      settings.format = arguments[++i];
    } else if (option == "--png-level" && has_value) {
      settings.png_level = std::atoi(arguments[++i].c_str());
    } else if (option == "--keep-existing") {
      settings.keep_existing = true;
    } else if (option == "--verbose") {
      settings.verbose = true;
    } else if (option == "--from-memory") {
      settings.from_memory = true;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

#if defined(_WIN32)
// A plug-in that crashes ends the worker at once, with the exception's code as its exit code for
// the parent to report: no error dialog, no debugger waiting for someone.
LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* exception) {
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}
#endif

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
  void Write(const std::string& bytes);    // false when the parent is gone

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
  // The parent gone, a write fails rather than killing the worker; in a process group of its
  // own, a plug-in that writes to the terminal is not stopped for it.
  signal(SIGPIPE, SIG_IGN);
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
  void Temporary(const std::string& path) {
    channel_.Send(worker_protocol::TemporaryLine(id_, path));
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

}  // namespace

std::vector<std::string> WorkerCommand(const std::string& program, const std::string& module_path,
                                       Task task, const ConversionSettings& settings) {
  std::vector<std::string> command = {program, "--module", module_path, "worker",
                                      kTaskNames[static_cast<size_t>(task)]};
  if (task != Task::kConvert) {
    return command;
  }
  command.insert(command.end(),
                 {"--format", settings.format, "--png-level", std::to_string(settings.png_level)});
  for (const auto& [option, set] : {std::pair{"--keep-existing", settings.keep_existing},
                                    std::pair{"--verbose", settings.verbose},
                                    std::pair{"--from-memory", settings.from_memory}}) {
    if (set) {
      command.push_back(option);
    }
  }
  return command;
}

int RunWorker(const std::string& module_path, const std::vector<std::string>& arguments) {
  Channel channel;  // first of all: the module is loaded after it
  const std::optional<WorkerOptions> options = ParseWorkerArguments(arguments);
  if (!options) {
    channel.Send(worker_protocol::UnusableLine("a worker started with arguments it does not take"));
    return 2;
  }
  std::string error;
  const std::unique_ptr<const PluginModule> module =
      plugin_loader::LoadPluginModule(module_path, &error);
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
    const Job& job = request->job;
    Outcome outcome = Outcome::kFailed;
    if (job.task != options->task) {
      messages.Problem(job.input + ": a worker for other jobs was sent this one");
    } else if (job.task == Task::kDescribe) {
      outcome = DescribeModule(*module, module_path, messages);
    } else if (job.task == Task::kProbe) {
      outcome = ProbeFile(calls, job.input, messages);
    } else {
      outcome = ConvertPicture(calls, job, options->settings, requests.stop(), messages,
                               [&messages](const std::string& path) { messages.Temporary(path); });
    }
    channel.Send(worker_protocol::DoneLine(request->id, outcome));
  }
  return 0;
}

}  // namespace spihost
