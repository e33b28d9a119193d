/*
 * Builds one shared table of named cases, each pairing rich-text bytes with the plain text
 * expected from them. The expected side is UTF-8 and writes a paragraph or row end as CR LF. Half
 * of the cases are broken or truncated input, which must still give the text read so far instead
 * of an error.
 */
#pragma once
// Rich-text samples with the plain text a rich edit shows for each: read by
// RtfParaTexto and by the desktop framework's document reader alike.
#include <string>
#include <vector>

namespace vyn::test {

struct AmostraRtf {
  const char* nome;
  std::string rtf;
  std::string texto;
};

// The reference stays valid for the whole run because the table is a function-local static, built
// on the first call.
inline const std::vector<AmostraRtf>& AmostrasRtf() {
  static const std::vector<AmostraRtf> amostras = {
      {"wordpad",
       "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1046{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}}\r\n"
       "{\\colortbl ;\\red255\\green0\\blue0;}\r\n"
       "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
       "\\pard\\sa200\\sl276\\slmult1\\cf1\\b\\f0\\fs22\\lang22 Pe\\'e7a\\b0  usinada\\cf0\\par\r\n"
       "Opera\\'e7\\'e3o 10\\par\r\n}\r\n",
       "Peça usinada\r\nOperação 10\r\n"},
      {"unicode with fallback", "{\\rtf1\\uc1 Pre\\u231?o \\u8364\\'80 5}", "Preço € 5"},
      {"unicode uc0 and negative", "{\\rtf1\\uc0 a\\u-3913 b}", "a?b"},       // U+F0B7, not in the code page
      {"surrogate pair", "{\\rtf1 x\\u-10179?\\u-8694?y}", "x?y"},            // one emoji, one "?"
      {"outside the code page", "{\\rtf1 \\u1046?}", "?"},
      {"escapes", "{\\rtf1 a\\{b\\}c\\\\d\\~e\\_f\\-g}", "a{b}c\\d\u00A0e-fg"},
      {"tabs, cells and quotes", "{\\rtf1 1\\tab 2\\cell 3\\row \\ldblquote x\\rdblquote\\emdash}",
       "1\t2\t3\r\n\u201Cx\u201D\u2014"},
      {"picture with binary data", "{\\rtf1 a{\\pict\\pngblip\\bin4 {}}\\}b}", "ab"},
      {"picture in hex", "{\\rtf1 a{\\*\\shppict{\\pict\\wmetafile8 0102ab}}{\\nonshppict x}b}", "ab"},
      {"field result kept", "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt link}}}", "link"},
      {"unknown starred destination", "{\\rtf1 a{\\*\\panose 02040503}b}", "ab"},
      {"raw UTF-8 passes", "{\\rtf1 ação}", "ação"},
      {"leading blanks", "  \r\n{\\rtf1 ok}", "ok"},
      {"missing closing brace", "{\\rtf1 parte\\par resto", "parte\r\nresto"},
      {"stray closing braces", "{\\rtf1 a}}}b", "ab"},
      {"truncated escape", "{\\rtf1 a\\'e", "a"},
      {"bad hex", "{\\rtf1 a\\'zzb}", "ab"},
      {"ends in backslash", "{\\rtf1 a\\", "a"},
      {"huge bin count", "{\\rtf1 a\\bin999999999999 xyz}", "a"},
      {"huge number", "{\\rtf1 a\\u99999999999999999 b}", "ab"},
  };
  return amostras;
}

}  // namespace vyn::test
