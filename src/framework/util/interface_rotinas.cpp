/*
 * Turns small codes and names into the values the interface uses, and reduces input or rich text
 * to its plain form. The colour name and the colour value come from one table through one lookup,
 * so they cannot disagree about which codes exist. An unknown code or name is no error here: the
 * caller gets its own default, an empty text or no value.
 */
#include "framework/util/interface_rotinas.h"

#include <array>

#include "framework/util/notifier.h"
#include "framework/util/rtf_texto.h"

namespace vyn::util {
namespace {

// The position of a name is the number StrToModoAjusteImagem returns, so reordering the entries
// changes the results.
constexpr std::array<std::string_view, 5> kModosAjuste = {"ifmNormal", "ifmStretch", "ifmProportionalStretch",
                                                          "ifmFit", "ifmFill"};

struct CorAgenda {
  const char* nome;
  TColor cor;  // $00BBGGRR
};
// The index is the scheduler's code. Blue sits in the high byte, so "Azul" is 0xFF0000 and
// "Vermelho" 0x0000FF.
constexpr std::array<CorAgenda, 9> kCoresAgenda = {{{"Branco", 0xFFFFFF},
                                                    {"Azul", 0xFF0000},
                                                    {"Vermelho", 0x0000FF},
                                                    {"Rosa", 0x800080},
                                                    {"Verde", 0x008000},
                                                    {"Ciano", 0xFFFF00},
                                                    {"Amarelo", 0x00FFFF},
                                                    {"Preto", 0x000000},
                                                    {"Cinza escuro", 0xC0C0C0}}};

// Code -2 is turned into 0 before the range check, so it finds "Branco"; -1 and 9 give null, and 5
// gives "Ciano".
const CorAgenda* Agenda(int codigo) {
  if (codigo == -2) codigo = 0;
  if (codigo < 0 || codigo >= static_cast<int>(kCoresAgenda.size())) return nullptr;
  return &kCoresAgenda[static_cast<size_t>(codigo)];
}

}  // namespace

void VerificaTeclaNumerica(char32_t& tecla) {
  const bool digito = tecla >= U'0' && tecla <= U'9';
  const bool controle = tecla == 3 || tecla == 8 || tecla == 13 || tecla == 22 || tecla == 24 || tecla == 127;
  if (!digito && !controle) tecla = 0;
}

std::optional<int> StrToModoAjusteImagem(std::string_view nome) {
  for (size_t i = 0; i < kModosAjuste.size(); ++i)
    if (kModosAjuste[i] == nome) return static_cast<int>(i);
  return std::nullopt;
}

// The codes are not the enum's own ordinals: code 1 is bsBDiagonal, whose ordinal is 5. A cast in
// place of the switch would pick the wrong styles.
TBrushStyle RetornaEstiloBrush(int codigo, TBrushStyle padrao) {
  switch (codigo) {
    case 0: return TBrushStyle::bsSolid;
    case 1: return TBrushStyle::bsBDiagonal;
    case 2: return TBrushStyle::bsFDiagonal;
    case 3: return TBrushStyle::bsCross;
    case 4: return TBrushStyle::bsDiagCross;
    case 5: return TBrushStyle::bsHorizontal;
    case 6: return TBrushStyle::bsVertical;
    default: return padrao;
  }
}

std::string CorPreactor(int codigo) {
  const CorAgenda* c = Agenda(codigo);
  return c ? c->nome : "";
}

TColor CorPreactorColor(int codigo, TColor padrao) {
  const CorAgenda* c = Agenda(codigo);
  return c ? c->cor : padrao;
}

bool ExecutaScript(const void* /*objeto*/, int /*valor*/, std::string_view /*texto*/) {
  MsgInfo("Nao executa script em utlitario", 396, 860);
  return false;
}

std::string LimpaFormatacaoTextoRTF(std::string_view rtf) { return RtfParaTexto(rtf); }

std::string LimpaFormatacaoRichEdit(const MemTableCursor& fonte, std::string_view campo) {
  const Value& valor = fonte.Field(campo);
  // NULL is answered here, so AsString is asked only of a field that holds a value.
  if (valor.IsNull()) return "";
  return RtfParaTexto(valor.AsString());
}

}  // namespace vyn::util
