#include "support/gzip_file.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace vrk::test {

// The gzip program itself, so that recordings are compressed by the tool
// users compress them with.
void GzipFile(const std::filesystem::path& AFrom, const std::filesystem::path& ATo) {
  const std::string command = "gzip -c -n '" + AFrom.string() + "' > '" + ATo.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("gzip failed for " + ATo.string());
}

}  // namespace vrk::test
