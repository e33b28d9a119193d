// Any byte string reads into a document without fault, and the document
// written as RTF reads back to the same text, which is also what
// RtfParaTexto reads of that RTF.
#include <QGuiApplication>
#include <QTextDocument>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/codepage.h"
#include "framework/ui/documents/rtf_documento.h"
#include "framework/util/rtf_texto.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char nome[] = "fuzz_rtf_documento";
  static char* argv[] = {nome, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  (void)app;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string entrada(reinterpret_cast<const char*>(data), size);
  QTextDocument doc;
  vyn::ui::RtfParaDocumento(entrada, doc);
  const std::string texto = vyn::ui::TextoDoDocumento(doc);
  const std::string rtf = vyn::ui::DocumentoParaRtf(doc);
  QTextDocument denovo;
  vyn::ui::RtfParaDocumento(rtf, denovo);
  if (vyn::ui::TextoDoDocumento(denovo) != texto) std::abort();
  if (vyn::util::RtfParaTexto(rtf) != vyn::Cp1252ToUtf8(vyn::Utf8ToCp1252(texto))) std::abort();
  return 0;
}
