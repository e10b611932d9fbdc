// Temporary names beside a target fit the file system's 255-byte name limit
// for every valid target name, so an output with a long name can be written.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/utf8_path.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace vrk::test {
namespace {

namespace fs = std::filesystem;

bool IsValidUtf8(const std::string& AText) {
  size_t i = 0;
  while (i < AText.size()) {
    const auto lead = static_cast<unsigned char>(AText[i]);
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > AText.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(AText[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

std::string Repeat(const std::string& AText, size_t ACount) {
  std::string result;
  for (size_t i = 0; i < ACount; ++i) result += AText;
  return result;
}

TEST(TempPathBeside, FitsTheNameLimitAndOutputsWithLongNamesAreWritten) {
  const std::string names[] = {
      "a.csv",
      Repeat("n", 233) + ".vrk",
      Repeat("n", 251) + ".vrk",               // 255 bytes
      Repeat("\u00e9", 125) + ".vrk",          // 254 bytes of two-byte letters
      "x" + Repeat("\u20ac", 83) + ".h5",     // a three-byte letter across the cut
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    TTempDir dir;
    const fs::path temp = TempPathBeside(dir / name);
    const std::string tempName = Utf8FromPath(temp.filename());
    EXPECT_LE(tempName.size(), 255u);
    EXPECT_EQ(tempName.front(), '.');
    EXPECT_TRUE(tempName.ends_with(".tmp")) << tempName;
    EXPECT_TRUE(IsValidUtf8(tempName));
    EXPECT_EQ(temp.parent_path(), dir.Path());
    EXPECT_NO_THROW(WriteFileAtomic(dir / name, "content"));
    EXPECT_EQ(ReadFileBytes(dir / name), "content");
  }
}

}  // namespace
}  // namespace vrk::test
