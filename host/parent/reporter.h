// What a command tells its user, from any thread: lines on stdout and stderr, each made
// printable, and during a conversion on a terminal a status line on stderr ("K of N files,
// X MB/s, S s left"), redrawn in place from the tally and cleared before any other line is
// printed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "host/parent/tally.h"
#include "host/shared/messages.h"

namespace spihost {

class Reporter : public Messages {
 public:
  // Lines only.
  Reporter() : Reporter(0, nullptr) {}
  // With a tally, the status line too, drawn from it against the bytes of all files (where a
  // thread can be started to draw it). Where stdout carries a picture, its lines go to stderr.
  Reporter(uintmax_t total_bytes, const Tally* tally, bool stdout_taken = false);
  ~Reporter() { Stop(); }
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  void Out(const std::string& line) override { Print(stdout_taken_ ? stderr : stdout, line); }
  void Problem(const std::string& line) override { Print(stderr, "spihost: " + line); }

  // Seconds since the conversion began.
  double Seconds() const;

  // Whether a line could not be written to stdout (closed, a full disk). The first such failure
  // is said once on stderr; a reader that has gone (a closed pipe, as in "spihost info | head")
  // is not a failure to say: the lines after it are dropped, and the command ends as a program
  // ends whose reader has gone, once its work is done (EndForClosedOutput).
  bool OutputFailed() const;
  bool OutputClosed() const;

  // Clears the status line and draws it no more.
  void Stop();

 private:
  void Print(FILE* stream, const std::string& line);
  void ClearStatus();
  void Tick();
  void DrawStatus();

  const uintmax_t total_bytes_;
  const Tally* tally_;
  const bool stdout_taken_;
  const std::chrono::steady_clock::time_point start_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  bool status_shown_ = false;
  bool output_failed_ = false;
  bool output_closed_ = false;
  std::thread ticker_;
};

// Ends spihost as "ls | head" ends ls once head has gone: by SIGPIPE, saying nothing; on Windows,
// quietly with status 1.
[[noreturn]] void EndForClosedOutput();

}  // namespace spihost
