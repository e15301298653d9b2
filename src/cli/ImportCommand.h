#pragma once

#include <string>
#include <vector>

namespace morvalen::cli {

// `import FILE.har`: the file's entries become stored exchanges; the arguments follow
// "import". Returns the exit status.
int runImportCommand(const std::vector<std::string>& arguments);

}  // namespace morvalen::cli
