// Where one picture's conversion says what the user should read: a line for stdout, or a problem
// for stderr. The batch's reporter prints them; a worker process passes them to its parent.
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
