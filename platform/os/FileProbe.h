#pragma once
// Questions about a file that another open may hold, asked without blocking.

#include <string>

namespace platform {

// True when another open of the regular file at `path` (in any process, this one too)
// holds one of its share markers: it is open through File elsewhere. Never waits: the
// probe opens without blocking and answers false for anything but a regular file, and
// for a file it cannot open.
bool FileOpenElsewhere(const std::string& path);

}  // namespace platform
