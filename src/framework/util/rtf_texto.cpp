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

struct Simbolo {
  std::string_view palavra;
  char32_t caractere;
};
constexpr std::array<Simbolo, 11> kSimbolos = {{{"tab", U'\t'},
                                               {"cell", U'\t'},
                                               {"emdash", 0x2014},
                                               {"endash", 0x2013},
                                               {"bullet", 0x2022},
                                               {"lquote", 0x2018},
                                               {"rquote", 0x2019},
                                               {"ldblquote", 0x201C},
                                               {"rdblquote", 0x201D},
                                               {"emspace", U' '},
                                               {"enspace", U' '}}};

constexpr size_t kMaxPalavra = 32;
constexpr size_t kMaxDigitos = 10;

bool Letra(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool Digito(char c) { return c >= '0' && c <= '9'; }

int Hex(char c) {
  if (Digito(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes of the UTF-8 sequence a lead byte opens (1 for a stray byte).
size_t TamanhoUtf8(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF4) return 4;
  if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
  if (c >= 0xC2) return 2;
  return 1;
}

class LeitorRtf {
 public:
  explicit LeitorRtf(std::string_view rtf) : in_(rtf) {}

  std::string Le() {
    pos_ = in_.find('{');  // what stands before the document is no text of it
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c == '{') {
        AbreGrupo();
      } else if (c == '}') {
        FechaGrupo();
      } else if (c == '\\') {
        ++pos_;
        Controle();
      } else if (c == '\r' || c == '\n') {
        ++pos_;
      } else {
        const size_t n = std::min(TamanhoUtf8(static_cast<unsigned char>(c)), in_.size() - pos_);
        EmiteBytes(in_.substr(pos_, n));
        pos_ += n;
      }
    }
    return Cp1252ToUtf8(Utf8ToCp1252(out_));
  }

 private:
  struct Estado {
    bool pula = false;
    int uc = 1;  // fallback characters behind each \uN
  };

  void AbreGrupo() {
    ++pos_;
    pendentes_ = 0;
    if (pilha_.size() >= kMaxProfundidadeRtf) {
      ++alemDoLimite_;
      return;
    }
    pilha_.push_back(atual_);
  }

  void FechaGrupo() {
    ++pos_;
    pendentes_ = 0;
    if (alemDoLimite_ > 0) {
      --alemDoLimite_;
    } else if (!pilha_.empty()) {
      atual_ = pilha_.back();
      pilha_.pop_back();
    }
  }

  bool Pulando() const { return atual_.pula || alemDoLimite_ > 0; }

  // A fallback character of a \uN is dropped; so is text of a skipped group.
  bool Descarta() {
    if (pendentes_ > 0) {
      --pendentes_;
      return true;
    }
    return Pulando();
  }

  void EmiteBytes(std::string_view utf8) {
    if (!Descarta()) out_.append(utf8);
  }
  void Emite(char32_t cp) {
    if (!Descarta()) AppendUtf8(out_, cp);
  }
  void EmiteQuebra() {
    if (!Descarta()) out_ += "\r\n";
  }

  void Controle() {
    if (pos_ >= in_.size()) return;
    const char c = in_[pos_];
    if (Letra(c)) return Palavra();
    ++pos_;
    switch (c) {
      case '\'': return ByteHex();
      case '\\': case '{': case '}': return Emite(static_cast<char32_t>(c));
      case '~': return Emite(0x00A0);
      case '_': return Emite(U'-');
      case '*': atual_.pula = true; return;
      case '\r': case '\n': return EmiteQuebra();
      default: return;  // \- optional hyphen, \| \: and unknown symbols
    }
  }

  void ByteHex() {
    if (pos_ + 2 > in_.size()) {
      pos_ = in_.size();
      return;
    }
    const int alto = Hex(in_[pos_]), baixo = Hex(in_[pos_ + 1]);
    pos_ += 2;
    if (alto < 0 || baixo < 0) return;
    Emite(Cp1252ToCodePoint(static_cast<unsigned char>(alto * 16 + baixo)));
  }

  void Palavra() {
    const size_t inicio = pos_;
    while (pos_ < in_.size() && Letra(in_[pos_]) && pos_ - inicio < kMaxPalavra) ++pos_;
    const std::string_view palavra = in_.substr(inicio, pos_ - inicio);
    bool temNumero = false;
    bool negativo = false;
    long long numero = 0;
    if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && Digito(in_[pos_ + 1])) {
      negativo = true;
      ++pos_;
    }
    size_t digitos = 0;
    for (; pos_ < in_.size() && Digito(in_[pos_]); ++digitos, ++pos_)
      if (digitos < kMaxDigitos) numero = numero * 10 + (in_[pos_] - '0');
    // A parameter longer than any 32-bit one is read as none.
    temNumero = digitos > 0 && digitos <= kMaxDigitos;
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    Aplica(palavra, temNumero, negativo ? -numero : numero);
  }

  void Aplica(std::string_view palavra, bool temNumero, long long numero) {
    if (palavra == "par" || palavra == "line" || palavra == "row" || palavra == "sect") return EmiteQuebra();
    if (palavra == "u" && temNumero) return Unicode(numero);
    if (palavra == "uc" && temNumero) {
      atual_.uc = static_cast<int>(std::clamp<long long>(numero, 0, 10));
      return;
    }
    if (palavra == "bin") {
      pos_ += static_cast<size_t>(std::clamp<long long>(numero, 0, static_cast<long long>(in_.size() - pos_)));
      return;
    }
    if (std::find(kDestinosSemTexto.begin(), kDestinosSemTexto.end(), palavra) != kDestinosSemTexto.end()) {
      atual_.pula = true;
      return;
    }
    for (const Simbolo& s : kSimbolos)
      if (s.palavra == palavra) return Emite(s.caractere);
  }

  // \uN: a signed 16-bit unit; a surrogate pair makes one character.
  void Unicode(long long numero) {
    char32_t unidade = static_cast<char32_t>(numero < 0 ? numero + 65536 : numero) & 0xFFFF;
    const int fallback = atual_.uc;
    if (unidade >= 0xD800 && unidade <= 0xDBFF) {
      alto_ = unidade;
    } else if (unidade >= 0xDC00 && unidade <= 0xDFFF) {
      if (alto_ != 0) Emite(0x10000 + ((alto_ - 0xD800) << 10) + (unidade - 0xDC00));
      alto_ = 0;
    } else {
      alto_ = 0;
      Emite(unidade);
    }
    pendentes_ = fallback;
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string out_;
  std::vector<Estado> pilha_;
  Estado atual_;
  size_t alemDoLimite_ = 0;
  int pendentes_ = 0;
  char32_t alto_ = 0;
};

}  // namespace

bool PareceRtf(std::string_view texto) {
  const size_t i = texto.find_first_not_of(" \t\r\n");
  return i != std::string_view::npos && texto.substr(i, 5) == "{\\rtf";
}

std::string RtfParaTexto(std::string_view rtf) {
  if (rtf.size() > kMaxRtf) throw std::length_error("documento RTF maior que o limite");
  if (!PareceRtf(rtf)) return std::string(rtf);
  return LeitorRtf(rtf).Le();
}

}  // namespace vyn::util
