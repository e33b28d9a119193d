#pragma once
// Rich-text fields in a QTextDocument: RTF read into a document and a
// document written as RTF, for the framework's rich-text editors.
//
// Read: fonts and colours from their tables; bold, italic, underline,
// strike-through, font, size, text and background colour, super- and
// subscript; alignment, indents and spacing of paragraphs; bulleted and
// numbered lists (both the \pn form of WordPad and the list tables of Word);
// PNG and JPEG pictures; hyperlinks of fields. Destinations that show no
// text (and unknown "\*" ones) are skipped; every other text is kept, in
// plain paragraphs where its formatting is not understood.
//
// Written: the same, in RTF that WordPad and Word read (Windows-1252 with
// \uN for the rest, pictures as PNG).
#include <QTextDocument>

#include <string>
#include <string_view>

namespace vyn::ui {

// Replaces the document's contents. A text that is not RTF is loaded as
// plain text (UTF-8, or Windows-1252 when it is no valid UTF-8). Throws
// std::length_error past util::kMaxRtf, as RtfParaTexto.
void RtfParaDocumento(std::string_view rtf, QTextDocument& documento);

// The document as an RTF document.
std::string DocumentoParaRtf(const QTextDocument& documento);

// The document's text in the form RtfParaTexto gives (before its reduction
// to Windows-1252): paragraphs and line breaks as CR LF, pictures left out.
std::string TextoDoDocumento(const QTextDocument& documento);

}  // namespace vyn::ui
