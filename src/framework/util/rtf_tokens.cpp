#include "framework/util/rtf_tokens.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/codepage.h"

namespace vyn::util {
namespace {

// Control words that stand for one character of text.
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
// Enough for 2147483647; ten digits also cannot overflow the long long they are gathered in.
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

bool Quebra(std::string_view palavra) {
  return palavra == "par" || palavra == "line" || palavra == "row" || palavra == "sect";
}

class Varredor {
 public:
  Varredor(std::string_view rtf, LeitorTokensRtf& leitor) : in_(rtf), leitor_(leitor) {}

  void Varre() {
    // With no brace in the text this is npos, and the loop does not run.
    pos_ = in_.find('{');  // what stands before the document is no part of it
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
        Texto(in_.substr(pos_, n));
        pos_ += n;
      }
    }
  }

 private:
  void AbreGrupo() {
    ++pos_;
    // A brace ends the run of substitutes, even if fewer came than were announced.
    pendentes_ = 0;
    if (pilhaUc_.size() >= kMaxProfundidadeRtf) {
      // Groups beyond the depth limit are counted but not stored or reported, so their closing
      // braces are matched against this counter and the reader's open and close calls stay paired.
      ++alemDoLimite_;
      return;
    }
    pilhaUc_.push_back(uc_);
    leitor_.AbreGrupo();
  }

  void FechaGrupo() {
    ++pos_;
    pendentes_ = 0;
    if (alemDoLimite_ > 0) {
      --alemDoLimite_;
    } else if (!pilhaUc_.empty()) {
      uc_ = pilhaUc_.back();
      pilhaUc_.pop_back();
      leitor_.FechaGrupo();
    }
  }

  bool Reporta() const { return alemDoLimite_ == 0; }

  // A fallback character of a \uN is dropped, whatever it is.
  bool Fallback() {
    if (pendentes_ == 0) return false;
    --pendentes_;
    return true;
  }

  void Texto(std::string_view utf8) {
    // Fallback runs before Reporta so that a substitute is counted off even where nothing is
    // reported.
    if (!Fallback() && Reporta()) leitor_.Texto(utf8);
  }
  void Caractere(char32_t cp) {
    if (Fallback() || !Reporta()) return;
    std::string s;
    AppendUtf8(s, cp);
    // The view points at a local string; a reader must copy what it wants to keep.
    leitor_.Texto(s);
  }
  void PalavraDeQuebra(std::string_view palavra, std::optional<int32_t> parametro) {
    if (!Fallback() && Reporta()) leitor_.Palavra(palavra, parametro);
  }

  void Controle() {
    if (pos_ >= in_.size()) return;
    const char c = in_[pos_];
    if (Letra(c)) return Palavra();
    ++pos_;
    switch (c) {
      case '\'': return ByteHex();
      case '\\': case '{': case '}': return Caractere(static_cast<char32_t>(c));
      case '~': return Caractere(0x00A0);
      case '_': return Caractere(U'-');
      case '\r': case '\n': return PalavraDeQuebra("par", std::nullopt);
      default:
        if (Reporta()) leitor_.Simbolo(c);
        return;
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
    // \'e9 gives 14 * 16 + 9 = 233, which is "é" in Windows-1252.
    Caractere(Cp1252ToCodePoint(static_cast<unsigned char>(alto * 16 + baixo)));
  }

  void Palavra() {
    const size_t inicio = pos_;
    while (pos_ < in_.size() && Letra(in_[pos_]) && pos_ - inicio < kMaxPalavra) ++pos_;
    const std::string_view palavra = in_.substr(inicio, pos_ - inicio);
    bool negativo = false;
    long long numero = 0;
    // A minus belongs to the word only before a digit; in "\tab-x" it stays text.
    if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && Digito(in_[pos_ + 1])) {
      negativo = true;
      ++pos_;
    }
    size_t digitos = 0;
    for (; pos_ < in_.size() && Digito(in_[pos_]); ++digitos, ++pos_)
      if (digitos < kMaxDigitos) numero = numero * 10 + (in_[pos_] - '0');
    // A parameter longer than any 32-bit one is read as none.
    const bool temNumero = digitos > 0 && digitos <= kMaxDigitos;
    // One blank ends the word and is swallowed; a second one is text.
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    if (negativo) numero = -numero;
    Aplica(palavra, temNumero, numero);
  }

  void Aplica(std::string_view palavra, bool temNumero, long long numero) {
    std::optional<int32_t> parametro;
    if (temNumero && numero >= INT32_MIN && numero <= INT32_MAX) parametro = static_cast<int32_t>(numero);
    if (Quebra(palavra)) return PalavraDeQuebra(palavra, parametro);
    if (palavra == "u" && temNumero) return Unicode(numero);
    if (palavra == "uc" && temNumero) {
      // Ignored beyond the depth limit, since those groups save no value that their end could
      // restore.
      if (Reporta()) uc_ = static_cast<int>(std::clamp<long long>(numero, 0, 10));
      return;
    }
    if (palavra == "bin") {
      // Clamped to the bytes left, so pos_ cannot pass the end. The data is skipped even when
      // unreported, because a brace in it would be taken for a group.
      const size_t n =
          static_cast<size_t>(std::clamp<long long>(numero, 0, static_cast<long long>(in_.size() - pos_)));
      if (Reporta() && n > 0) leitor_.Binario(in_.substr(pos_, n));
      pos_ += n;
      return;
    }
    for (const Simbolo& s : kSimbolos)
      if (s.palavra == palavra) return Caractere(s.caractere);
    if (Reporta()) leitor_.Palavra(palavra, parametro);
  }

  // \uN: a signed 16-bit unit; a surrogate pair makes one character.
  void Unicode(long long numero) {
    const char32_t unidade = static_cast<char32_t>(numero < 0 ? numero + 65536 : numero) & 0xFFFF;
    const int fallback = uc_;
    if (unidade >= 0xD800 && unidade <= 0xDBFF) {
      alto_ = unidade;
    } else if (unidade >= 0xDC00 && unidade <= 0xDFFF) {
      if (alto_ != 0) Caractere(0x10000 + ((alto_ - 0xD800) << 10) + (unidade - 0xDC00));
      alto_ = 0;
    } else {
      alto_ = 0;
      Caractere(unidade);
    }
    // Set after the character is passed on; earlier, Caractere would take the character itself for
    // a substitute.
    pendentes_ = fallback;
  }

  std::string_view in_;
  LeitorTokensRtf& leitor_;
  size_t pos_ = 0;
  std::vector<int> pilhaUc_;
  int uc_ = 1;  // fallback characters behind each \uN
  size_t alemDoLimite_ = 0;
  int pendentes_ = 0;
  char32_t alto_ = 0;
};

}  // namespace

void VarreRtf(std::string_view rtf, LeitorTokensRtf& leitor) {
  if (rtf.size() > kMaxRtf) throw std::length_error("documento RTF maior que o limite");
  Varredor(rtf, leitor).Varre();
}

}  // namespace vyn::util
