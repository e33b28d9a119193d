/*
 * Turns an RTF document into plain text by listening to the tokens VarreRtf reports. LeitorTexto
 * collects text and line breaks while a skip flag is off; the flag goes on at a destination
 * without text and returns to its former value when the group closes. Text that does not look like
 * RTF skips the scan.
 */
#include "framework/util/rtf_texto.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

#include "core/codepage.h"

namespace vyn::util {
namespace {

// Destinations whose contents a rich edit does not show as text.
constexpr std::array<std::string_view, 40> kDestinosSemTexto = {
    "fonttbl",   "colortbl",     "stylesheet", "info",        "pict",      "object",       "header",
    "headerl",   "headerr",      "headerf",    "footer",      "footerl",   "footerr",      "footerf",
    "footnote",  "listtable",    "listoverridetable",         "revtbl",    "rsidtbl",      "generator",
    "xmlnstbl",  "themedata",    "colorschememapping",        "latentstyles", "datastore", "filetbl",
    "fldinst",   "pntext",       "pntxta",     "pntxtb",      "shpinst",   "nonshppict",   "mmathPr",
    "pgdsctbl",  "bkmkstart",    "bkmkend",    "annotation",  "atnid",     "xe",           "tc"};

class LeitorTexto : public LeitorTokensRtf {
 public:
  std::string Le(std::string_view rtf) {
    VarreRtf(rtf, *this);
    return Cp1252ToUtf8(Utf8ToCp1252(out_));
  }

  // An inner group starts with the flag of the outer one, so everything nested in a skipped
  // destination stays skipped.
  void AbreGrupo() override { pilha_.push_back(pula_); }
  void FechaGrupo() override {
    // The stack holds an entry here because the scanner reports a closing brace only for a group
    // it reported open.
    pula_ = pilha_.back();
    pilha_.pop_back();
  }
  void Palavra(std::string_view palavra, std::optional<int32_t>) override {
    if (palavra == "par" || palavra == "line" || palavra == "row" || palavra == "sect") {
      if (!pula_) out_ += "\r\n";
    } else if (DestinoSemTexto(palavra)) {
      pula_ = true;
    }
  }
  void Simbolo(char simbolo) override {
    if (simbolo == '*') pula_ = true;
  }
  void Texto(std::string_view utf8) override {
    if (!pula_) out_.append(utf8);
  }

 private:
  std::string out_;
  std::vector<bool> pilha_;
  bool pula_ = false;
};

}  // namespace

bool DestinoSemTexto(std::string_view palavra) {
  return std::find(kDestinosSemTexto.begin(), kDestinosSemTexto.end(), palavra) != kDestinosSemTexto.end();
}

bool PareceRtf(std::string_view texto) {
  const size_t i = texto.find_first_not_of(" \t\r\n");
  return i != std::string_view::npos && texto.substr(i, 5) == "{\\rtf";
}

std::string RtfParaTexto(std::string_view rtf) {
  // Checked first, so plain text over the limit throws as well.
  if (rtf.size() > kMaxRtf) throw std::length_error("documento RTF maior que o limite");
  if (!PareceRtf(rtf)) return std::string(rtf);
  return LeitorTexto().Le(rtf);
}

}  // namespace vyn::util
