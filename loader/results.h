// What a module's result code means in the interface, said for people.
#pragma once

#include <cstdint>
#include <string>

namespace results {

// "result 3: broken data"; a code the interface gives no meaning is said as "result N".
std::string Describe(int32_t result);

}  // namespace results
