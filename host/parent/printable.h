// Text from outside spihost (file names, what a plug-in says) made safe to print: one line that
// a terminal shows as it is. Control characters (C0, DEL, C1, and the bidirectional controls that
// reorder what is shown) and bytes that are not UTF-8 are written as escapes: "\n", "\t", "\r",
// "\x1b", "\u009b", "\u202e", "\xff". Backslashes are left as they
// are, so that Windows paths read as paths.
#pragma once

#include <string>

namespace spihost {

std::string Printable(const std::string& text);

}  // namespace spihost
