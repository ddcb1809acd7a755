// Where a job says what the user should read: a line for stdout, or a problem for stderr. A
// worker passes them to its parent, whose reporter prints them.
#pragma once

#include <string>

namespace spihost {

class Messages {
 public:
  virtual ~Messages() = default;
  virtual void Out(const std::string& line) = 0;
  virtual void Problem(const std::string& line) = 0;
};

}  // namespace spihost
