// A child process that a conversion hands pictures to, talked to a line at a time through its
// standard input and output. A reader thread collects its output, so that a caller can wait for a
// line with a time limit; a process that has crashed shows as ended, one that hangs is killed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace spihost {

class WorkerProcess {
 public:
  // Starts the program (the first word of command, UTF-8) with the rest as its arguments; no
  // shell in between. started() tells whether it could be started, error() why not.
  explicit WorkerProcess(const std::vector<std::string>& command);
  // Kills the process if it still runs, and waits for it.
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  bool started() const { return started_; }
  const std::string& error() const { return error_; }

  // False when the process no longer reads.
  bool WriteLine(const std::string& line);

  enum class Read { kLine, kEnded, kTimedOut };
  // The next line the process printed, without its line end; kEnded once it has closed its
  // output (it ended) and every line has been taken.
  Read ReadLine(std::string& line, std::chrono::milliseconds limit);

  // Ends the process at once.
  void Kill();

  // Passes on Ctrl-C (on POSIX; a Windows console gives it to every process attached).
  void Interrupt();

  // Closes its input, waits for it to end, and says how it ended: empty for exit status 0,
  // otherwise "exit status 3", "signal 11 (Segmentation fault)" or "exception 0xC0000005".
  std::string Finish();

 private:
  void ReadOutput();
  size_t ReadChunk(char* buffer, size_t size);  // 0 at the end of its output
  void CloseEnds();

#if defined(_WIN32)
  void* process_ = nullptr;
  void* input_ = nullptr;
  void* output_ = nullptr;
#else
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
#endif
  bool started_ = false;
  bool finished_ = false;
  std::string error_;
  std::string ending_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> lines_;
  bool ended_ = false;
};

}  // namespace spihost
