#include "host/worker.h"

#include <cstdio>
#include <iostream>
#include <string>

#include "host/interrupt.h"
#include "host/messages.h"
#include "host/picture_conversion.h"
#include "host/worker_protocol.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace spihost {
namespace {

#if defined(_WIN32)
// A plug-in that crashes ends the worker at once, with the exception's code as its exit code for
// the parent to report: no error dialog, no debugger waiting for someone.
LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* exception) {
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}
#endif

// The parent's channel: the standard output the worker was started with. Standard output itself
// then goes where standard error goes, so that whatever a plug-in prints cannot be taken for an
// answer.
FILE* channel = nullptr;

void OpenChannel() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  channel = _fdopen(_dup(_fileno(stdout)), "wb");
  _dup2(_fileno(stderr), _fileno(stdout));
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(EndOnCrash);
#else
  channel = fdopen(dup(1), "w");
  dup2(2, 1);
#endif
}

void Send(const std::string& line) {
  std::fputs((line + "\n").c_str(), channel);
  std::fflush(channel);
}

// A picture's messages, passed to the parent.
class ToParent : public Messages {
 public:
  void Out(const std::string& line) override { Send(worker_protocol::OutLine(line)); }
  void Problem(const std::string& line) override { Send(worker_protocol::ProblemLine(line)); }
};

}  // namespace

int RunWorker(const NamedCalls& calls, const ConvertOptions& options) {
  OpenChannel();
  CatchInterrupt(false);
  Send(worker_protocol::kReady);
  ToParent messages;
  for (std::string line; std::getline(std::cin, line);) {
    const std::optional<Job> job = worker_protocol::ParseJob(line);
    const Outcome outcome =
        job ? ConvertOne(calls, *job, options, Interrupted(), messages) : Outcome::kFailed;
    Send(worker_protocol::DoneLine(outcome));
  }
  return 0;
}

}  // namespace spihost
