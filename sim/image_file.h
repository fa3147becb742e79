#pragma once

#include <cstdint>
#include <string>

namespace sim {

// Opens (or creates) the file that keeps a memory part between runs. An empty
// file is a blank part; any other size than the part's is refused with
// `what` in the message. Returns the descriptor, or -1 with *error set.
int open_image_file(const std::string& path, uint64_t size, const std::string& what, bool* blank, std::string* error);

} // namespace sim
