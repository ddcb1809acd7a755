// A worker process, started from the parent's side and talked to a line at a time through its
// standard input and output. Its standard error (where the worker sends whatever a plug-in
// prints) is a pipe of its own too, passed on a line at a time, so that nothing a plug-in prints
// reaches the user unescaped. It runs in a process group of its own on POSIX and in a job object
// of its own on Windows, so that ending it also ends every program its plug-in started, and it
// dies with spihost whatever ends spihost. A reader thread collects its output, so that a caller
// can wait for a line with a time limit; no line is longer than the protocol allows.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace spihost {

class WorkerProcess {
 public:
  // Starts the program (the first word of command, UTF-8) with the rest as its arguments; no
  // shell in between. On POSIX it gets environment (NAME=VALUE) beside, and over, spihost's own.
  // Each line it prints on its standard error goes to printed, from the reader thread. started()
  // tells whether it could be started, error() why not.
  WorkerProcess(const std::vector<std::string>& command,
                const std::vector<std::string>& environment,
                std::function<void(const std::string&)> printed);
  // Ends the process and what it started, if it still runs, and waits for it.
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  bool started() const { return started_; }
  const std::string& error() const { return error_; }

  // False when the process no longer reads.
  bool WriteLine(const std::string& line);

  enum class Read {
    kLine,      // line holds the next line the process printed, without its line end
    kEnded,     // its output has closed and every line has been taken
    kTimedOut,  // no line within the limit
    kOverlong,  // it printed a line longer than the protocol allows; nothing more is read
  };
  Read ReadLine(std::string& line, std::chrono::milliseconds limit);

  // Whether the process has ended, whatever still holds its output open.
  bool HasEnded();

  // Whether it has said something not yet read: a line waiting, or bytes in its pipe. A parent
  // that was stopped (Ctrl-Z) reads these before deciding that a time limit has passed.
  bool HasOutputWaiting();

  // Ends the process and every program it started, at once.
  void Kill();

  // How a process ended: "exit status 3", "signal 11 (Segmentation fault)" or "exception
  // 0xC0000005"; empty for exit status 0. crashed: by a fault of its own code (an access
  // violation, an abort, an illegal instruction), not by a signal sent to it.
  struct Ending {
    std::string text;
    bool crashed = false;
    bool killed = false;  // ended by Kill(), here, not by itself or someone else
  };
  // Closes its input and gives it grace to end, then ends it and every program it started, and
  // says how it ended.
  Ending Finish(std::chrono::milliseconds grace);

 private:
#if defined(_WIN32)
  using Pipe = void*;
  static constexpr Pipe kNoPipe = nullptr;
#else
  using Pipe = int;
  static constexpr Pipe kNoPipe = -1;
#endif
  void ReadOutput();
  void PassOnErrors();
  size_t ReadChunk(Pipe from, char* buffer, size_t size);  // 0 at its end, or once closing
  void EndEverything();
  void CloseEnds();
  // The reader threads, once the process runs; false, with error_ set, where none can start.
  bool StartReaders();

#if defined(_WIN32)
  void* process_ = nullptr;
  void* job_ = nullptr;
#else
  int pid_ = -1;
#endif
  Pipe input_ = kNoPipe;
  Pipe output_ = kNoPipe;
  Pipe errors_ = kNoPipe;
  std::function<void(const std::string&)> printed_;
  bool killed_ = false;
  bool started_ = false;
  bool finished_ = false;
  std::string error_;
  Ending ending_;
  std::atomic<bool> closing_{false};
  std::thread reader_;
  std::thread errors_reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> lines_;
  bool ended_ = false;
  bool overlong_ = false;
};

}  // namespace spihost
