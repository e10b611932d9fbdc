#include "base/visible_text.h"

#include <gtest/gtest.h>

namespace vrk {
namespace {

TEST(VisibleText, ShowsControlCharactersAndKeepsEverythingElse) {
  struct TCase {
    std::string Text;
    std::string Expected;
  };
  const TCase cases[] = {
      {"Rig.Eq0", "Rig.Eq0"},
      {"a\tb\nc", "a\tb\nc"},                                      // tab and line breaks stay
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},                  // window title (OSC ... BEL)
      {"\x1b]52;c;aGk=\x1b\\", "\\x1b]52;c;aGk=\\x1b\\"},          // clipboard write
      {"x\ry", "x\\x0dy"},
      {std::string("n\0l", 3), "n\\x00l"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b" "31m", "csi\\x9b31m"},                        // C1 control in UTF-8
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\\x80\\x9f\xc2\xa0"},          // U+00A0 is no control
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},  // é € and an emoji
      {"\xc2", "\xc2"},                                            // cut sequence: left alone
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expected);
    EXPECT_EQ(VisibleText(c.Text), c.Expected);
    EXPECT_EQ(HasControlCharacters(c.Text), c.Text != c.Expected);
  }
}

}  // namespace
}  // namespace vrk
