// Reading the files a worker is given, named in UTF-8: their first bytes for IsSupported, or all
// of them for a module that loads from memory. A file that cannot be read says why, in the
// system's words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace spihost {

// The file's first bytes, at most size of them; false, with problem set ("cannot be opened:
// Permission denied"), when it cannot be opened or read.
bool ReadStart(const std::string& file, size_t size, std::vector<uint8_t>& start,
               std::string& problem);

// The file's first size bytes, zero-filled past its end, as viewers hand them to IsSupported.
bool ReadHead(const std::string& file, size_t size, std::vector<uint8_t>& head,
              std::string& problem);

// The whole file; false, with problem set, when it cannot be opened or read.
bool ReadWholeFile(const std::string& file, std::vector<uint8_t>& bytes, std::string& problem);

}  // namespace spihost
