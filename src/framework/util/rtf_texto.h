#pragma once
// The plain text of a rich-text (RTF) document, as a rich edit control shows
// it once it has read the document: paragraph marks as CR LF, \'hh read in
// Windows-1252, \uN with its fallback characters skipped, and the
// destinations that show no text (font, colour and style tables, document
// information, pictures, objects, headers and footers, field instructions,
// every "\*" group) left out. A text that is not RTF comes back unchanged;
// broken RTF gives what could be read.
#include <cstddef>
#include <string>
#include <string_view>

#include "framework/util/rtf_tokens.h"

namespace vyn::util {


// Whether the text starts (after blanks and line breaks) with "{\rtf".
bool PareceRtf(std::string_view texto);
// The document's text in UTF-8; what Windows-1252 lacks becomes "?", as the
// 8-bit text the framework read back.
std::string RtfParaTexto(std::string_view rtf);

// Whether a destination's contents are no text that a rich edit shows.
bool DestinoSemTexto(std::string_view palavra);

}  // namespace vyn::util
