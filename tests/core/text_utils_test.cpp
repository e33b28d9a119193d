#include "core/text_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyn {
namespace {

TEST(TextUtils, RemoveLineBreaks) {
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases = {
      {"a\r\nb\nc\rd", "a bc\rd"},
      {"\n\r\n\r", " \r"},
      {"a\r\r\nb", "a\r b"},
      {"a\n\nb", "ab"},
      {"plain", "plain"},
      {"", ""},
      {"\r\nab", " ab"},      // the first change at the very start
      {"\nab\r", "ab\r"},
      {"ab\r", "ab\r"},       // no LF: nothing changes
      {"x\r\r\r\n\n", "x\r\r "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RemoveLineBreaks(c.text), c.expected);
    EXPECT_EQ(StripLineBreaks(c.text), c.expected);
    std::string inPlace = c.text;
    RemoveLineBreaksInPlace(inPlace);
    EXPECT_EQ(inPlace, c.expected);
  }
}

// Every text of up to six characters of "a", CR and LF, against the rule
// applied character by character into a new text.
TEST(TextUtils, RemoveLineBreaksInPlaceOnEveryShortText) {
  const char alphabet[] = {'a', '\r', '\n'};
  for (int length = 0; length <= 6; ++length) {
    int combinations = 1;
    for (int k = 0; k < length; ++k) combinations *= 3;
    for (int code = 0; code < combinations; ++code) {
      std::string text;
      for (int k = 0, c = code; k < length; ++k, c /= 3) text += alphabet[c % 3];
      std::string expected;
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
          expected += ' ';
          ++i;
        } else if (text[i] != '\n') {
          expected += text[i];
        }
      }
      std::string inPlace = text;
      RemoveLineBreaksInPlace(inPlace);
      ASSERT_EQ(inPlace, expected) << testing::PrintToString(text);
    }
  }
}

TEST(TextUtils, SplitText) {
  struct Case {
    char separator;
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {';', "a;;b; c", {"a", "b", "c"}},
      {';', "", {}},
      {';', ";;; ;", {}},
      {',', "a\r\nb\nc,d", {"a", "b", "c", "d"}},
      {';', "a ;  b  ", {"a ", "b  "}},  // only leading blanks go
      {';', "'x;y';\"p;q\";z", {"'x;y'", "\"p;q\"", "z"}},
      {';', "k='a;b';c", {"k='a;b'", "c"}},     // quotes inside a part
      {';', "\"it's;\";n", {"\"it's;\"", "n"}},  // the other quote kind does not close
      {';', "'open;rest", {"'open;rest"}},      // unterminated quote runs to the end
      {' ', "a  b", {"a", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitText(c.separator, c.text), c.expected) << c.text;
}

TEST(TextUtils, SameTrimmedText) {
  EXPECT_TRUE(SameTrimmedText("  abc\t", "ABC"));
  EXPECT_TRUE(SameTrimmedText("\r\nMaquina 1 ", "maquina 1"));
  EXPECT_TRUE(SameTrimmedText("a\xC3\xA7\xC3\xA3o", "A\xC3\x87\xC3\x83O"));  // ação / AÇÃO
  EXPECT_TRUE(SameTrimmedText("", "   "));
  EXPECT_FALSE(SameTrimmedText("a b", "ab"));  // inner blanks count
  EXPECT_FALSE(SameTrimmedText("abc", "abd"));
  EXPECT_FALSE(SameTrimmedText("\xC3\xB7", "\xC3\x97"));  // division sign is no letter
}

TEST(TextUtils, MethodRegistryCallsByName) {
  MethodRegistry registry;
  int a = 0, b = 0;
  registry.Register("Recarregar", [&] { ++a; });
  registry.Register("Limpar", [&] { ++b; });
  EXPECT_TRUE(registry.Invoke("Recarregar"));
  EXPECT_TRUE(registry.Invoke("LIMPAR"));
  EXPECT_FALSE(registry.Invoke("Desconhecido"));
  EXPECT_FALSE(registry.Invoke(""));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  registry.Register("recarregar", [&] { a += 10; });  // replaces, whatever the case
  registry.Invoke("Recarregar");
  EXPECT_EQ(a, 11);
}

TEST(TextUtils, CutForLogKeepsShortTextsAndCutsLongOnesAtACharacter) {
  struct Case {
    std::string text;
    size_t limit;
    std::string expected;
  };
  const std::string big(1 << 20, 'x');
  const std::vector<Case> cases = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},                    // exactly the limit: untouched
      {"abcde", 4, "abcd ... (5 bytes)"},
      {"ab\xC3\xA7" "d", 3, "ab ... (5 bytes)"},  // never half a "ç"
      {"a\xF0\x9F\x98\x80", 3, "a ... (5 bytes)"},
      {std::string(8, '\x80'), 4, std::string(1, '\x80') + " ... (8 bytes)"},  // not UTF-8: three bytes back at most
  };
  for (const Case& c : cases) EXPECT_EQ(CutForLog(c.text, c.limit), c.expected) << c.text;
  const std::string cut = CutForLog(big);
  EXPECT_EQ(cut, std::string(kLogCopyLimit, 'x') + " ... (1048576 bytes)");
}

}  // namespace
}  // namespace vyn
