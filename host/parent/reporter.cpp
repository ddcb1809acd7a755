/*
 * All writes to stdout and stderr, and the ticker thread's drawing, happen under one mutex. That
 * is how a status line is always erased before another line appears. Stop ends the ticker by
 * setting stopped_ and waking its wait.
 */
#include "host/parent/reporter.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>

#include "host/parent/printable.h"
#include "loader/system_reasons.h"

namespace spihost {
namespace {

// The status line is redrawn about five times a second.
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

}  // namespace

Reporter::Reporter(uintmax_t total_bytes, const Tally* tally, bool stdout_taken)
    : total_bytes_(total_bytes),
      tally_(tally),
      stdout_taken_(stdout_taken),
      start_(std::chrono::steady_clock::now()) {
  if (tally != nullptr) {
    try {
      // The members Tick reads are all set by now, since the body runs after the initializers.
      ticker_ = std::thread([this] { Tick(); });
    } catch (const std::system_error&) {
      // No thread to spare: the conversion goes on without a status line.
    }
  }
}

double Reporter::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Reporter::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The destructor calls Stop again after an explicit call; that later call returns here.
    if (stopped_) {
      return;
    }
    stopped_ = true;
    // Clearing under the lock means the ticker, which draws only while holding it, cannot redraw
    // afterwards.
    ClearStatus();
  }
  // Joining happens outside the lock, so Tick can take the lock back to leave its wait.
  wake_.notify_all();
  if (ticker_.joinable()) {
    ticker_.join();
  }
}

bool Reporter::OutputFailed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_failed_;
}

bool Reporter::OutputClosed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_closed_;
}

void Reporter::Print(FILE* stream, const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearStatus();
  // Once stdout has failed or closed, later stdout lines are dropped, while stderr lines still go
  // out.
  if (stream == stdout && (output_failed_ || output_closed_)) {
    return;
  }
  const bool written =
      std::fprintf(stream, "%s\n", Printable(line).c_str()) >= 0 && std::fflush(stream) == 0;
  if (!written && stream == stdout) {
    // With SIGPIPE ignored, a gone reader shows up as EPIPE. It is recorded as closed rather than
    // reported as a write error.
    if (errno == EPIPE) {
      output_closed_ = true;
    } else {
      output_failed_ = true;
      std::fprintf(stderr, "spihost: write error: %s\n", system_reasons::OfErrno(errno).c_str());
    }
  }
}

// Callers hold mutex_. "\r" returns to the line's start and "\033[K" erases to its end.
void Reporter::ClearStatus() {
  if (status_shown_) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    status_shown_ = false;
  }
}

// Draws the status line at once, then again at each interval until stopped.
void Reporter::Tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  do {
    DrawStatus();
  } while (!wake_.wait_for(lock, kProgressInterval, [this] { return stopped_; }));
}

void Reporter::DrawStatus() {
  const double seconds = Seconds();
  const uintmax_t done_bytes = std::min<uintmax_t>(tally_->BytesDone(), total_bytes_);
  // The rate is in MB per second: 50,000,000 bytes in 10 s gives 5.0.
  const double rate = seconds > 0 ? static_cast<double>(done_bytes) / 1e6 / seconds : 0;
  std::fprintf(stderr, "\r%zu of %zu files, %.1f MB/s", tally_->FilesDone(), tally_->TotalFiles(),
               rate);
  if (done_bytes > 0) {
    // For example, 100 MB in all with 50 MB done at 5 MB/s gives 10 s left. Capping done_bytes at
    // total_bytes_ keeps the difference from wrapping.
    std::fprintf(stderr, ", %.0f s left",
                 static_cast<double>(total_bytes_ - done_bytes) / 1e6 / rate);
  }
  std::fputs("\033[K", stderr);
  std::fflush(stderr);
  status_shown_ = true;
}

void EndForClosedOutput() {
#if !defined(_WIN32)
  // Restoring the default action before raising makes the process die by the signal; _Exit covers
  // Windows, or a raise that returns.
  std::signal(SIGPIPE, SIG_DFL);  // spihost ignores it while it runs
  std::raise(SIGPIPE);
#endif
  std::_Exit(1);
}

}  // namespace spihost
