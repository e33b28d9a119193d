/*
 * Checks conversion between UTF-8 and the single-byte code page 1252, and the validation and
 * repair of UTF-8. Going from bytes to UTF-8 and back must lose nothing, while the other direction
 * may put '?' for what the page cannot hold. The last test moves odd characters through ASCII runs
 * of many lengths, so that the fast path for ASCII and the slow path for the rest meet at every
 * offset.
 */
#include "core/codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyn {
namespace {

TEST(Cp1252, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = Cp1252ToUtf8(all);
  EXPECT_TRUE(IsValidUtf8(utf8));
  EXPECT_EQ(Utf8ToCp1252(utf8), all);
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(CodePointToCp1252(Cp1252ToCodePoint(static_cast<unsigned char>(b))), b) << b;
}

TEST(Cp1252, KnownCharacters) {
  struct Case {
    unsigned char byte;
    char32_t cp;
  };
  // The page leaves 81, 8D, 8F, 90 and 9D unassigned; they map to the control characters of the
  // same number, without which the round trip would lose them.
  for (const Case& c : {Case{0x80, 0x20AC}, Case{0x81, 0x0081}, Case{0x8D, 0x008D},
                        Case{0x8F, 0x008F}, Case{0x90, 0x0090}, Case{0x9D, 0x009D},
                        Case{0x9F, 0x0178}, Case{0xE7, 0x00E7}, Case{0x96, 0x2013}}) {
    EXPECT_EQ(Cp1252ToCodePoint(c.byte), c.cp);
  }
  EXPECT_EQ(Utf8ToCp1252("Manutenção €"), "Manuten\xE7\xE3o \x80");
  EXPECT_EQ(Cp1252ToUtf8("Usu\xE1rio"), "Usuário");
}

TEST(Cp1252, UnmappableAndInvalidInputBecomeQuestionMarks) {
  // Malformed input gives one '?' per byte here, but a well-formed character outside the page
  // gives a single '?', however many bytes it has.
  EXPECT_EQ(Utf8ToCp1252("a\xE2\x82"), "a??");          // truncated sequence
  EXPECT_EQ(Utf8ToCp1252("\xC0\xAF"), "??");            // overlong
  EXPECT_EQ(Utf8ToCp1252("\xED\xA0\x80"), "???");       // surrogate
  EXPECT_EQ(Utf8ToCp1252("日本"), "??");                  // not in the page
  EXPECT_EQ(Utf8ToCp1252("\xF0\x9F\x98\x80!"), "?!");   // emoji
}

TEST(Cp1252, Utf8Validation) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("ação 日本 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsValidUtf8("\xff"));
  EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_EQ(SanitizeUtf8("a\xffz"), "a\xEF\xBF\xBDz");
}

// ASCII is taken eight bytes at a time: one other character at any offset of
// ASCII text, short or long, converts as it does alone.
TEST(Cp1252, OtherCharactersAtEveryOffsetOfAsciiText) {
  struct Piece {
    std::string utf8, cp1252;
    // A '?' alone does not tell a valid character outside the page from a broken byte, so validity
    // is stated apart.
    bool valid;
  };
  const std::vector<Piece> pieces = {
      {"\xC3\xA9", "\xE9", true},  {"\xE2\x82\xAC", "\x80", true}, {"\xC2\x81", "\x81", true},
      {"\xE6\x97\xA5", "?", true}, {"\xF0\x9F\x98\x80", "?", true}, {"\xFF", "?", false},
      {"\xC3", "?", false},  // a lead byte before ASCII, or at the end
  };
  for (const size_t len : {0, 1, 7, 8, 9, 16, 17, 255, 256, 257, 600}) {
    const std::string ascii(len, 'k');
    for (size_t at = 0; at <= len; ++at) {
      for (const Piece& p : pieces) {
        const std::string head = ascii.substr(0, at), tail = ascii.substr(at);
        const std::string text = head + p.utf8 + tail;
        ASSERT_EQ(Utf8ToCp1252(text), head + p.cp1252 + tail) << len << " " << at;
        // The text already in the target ends in a non-ASCII byte, which appending must leave as
        // it is.
        std::string appended = "pre\xE9";
        AppendCp1252(appended, text);
        ASSERT_EQ(appended, "pre\xE9" + head + p.cp1252 + tail) << len << " " << at;
        ASSERT_EQ(IsValidUtf8(text), p.valid) << len << " " << at;
        // A '?' no longer says which character it replaced, so only mapped pieces can be converted
        // back.
        if (p.cp1252 != "?") {
          ASSERT_EQ(Cp1252ToUtf8(head + p.cp1252 + tail), text) << len << " " << at;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vyn
