/*
 * Turns a module's numeric result into text for messages, adding the interface's meaning where the
 * code has one.
 */
#include "loader/results.h"

namespace results {

std::string Describe(int32_t result) {
  const char* meaning = nullptr;
  switch (result) {
    case -1:
      meaning = "not provided";
      break;
    case 0:
      meaning = "success";
      break;
    case 1:
      meaning = "failed";
      break;
    case 2:
      meaning = "unknown format";
      break;
    case 3:
      meaning = "broken data";
      break;
    case 4:
      meaning = "out of memory";
      break;
    case 5:
      meaning = "memory error";
      break;
    case 6:
      meaning = "file read error";
      break;
    case 8:
      meaning = "internal error";
      break;
    default:
      break;
  }
  // A code without a case, such as 7, reads "result 7"; -1 reads "result -1: not provided".
  const std::string number = "result " + std::to_string(result);
  return meaning == nullptr ? number : number + ": " + meaning;
}

}  // namespace results
