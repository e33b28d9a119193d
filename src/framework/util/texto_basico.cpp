/*
 * Edits texts in one of two forms: a Windows-1252 copy, where one byte is one character, or an
 * array of code points, where every character survives. Left, Right and SubStr cut the first form
 * and convert back; the counting, case and layout routines decode with Chars and, where they
 * change characters, encode again with Utf8. Routines that pad or repeat call ConfereTamanho
 * before they allocate. The SELECT rewrite marks the quoted literals first and then works by byte
 * position. No routine keeps state between calls.
 */
#include "framework/util/texto_basico.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "core/codepage.h"
#include "core/regional.h"
#include "framework/util/notifier.h"

namespace vyn::util {
namespace {

// ---- characters -------------------------------------------------------------

std::u32string Chars(std::string_view utf8) {
  // Sanitizing first gives every lead byte its continuation bytes, so the inner loop below needs
  // no bounds check.
  const std::string valid = SanitizeUtf8(utf8);
  std::u32string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size();) {
    const auto b = static_cast<unsigned char>(valid[i]);
    const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    // The mask leaves the payload of the lead byte: 0x1F, 0x0F or 0x07 for 1, 2 or 3 further
    // bytes. For é (C3 A9) that is 3, and (3 << 6) | 0x29 gives 0xE9.
    char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

std::string Utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (const char32_t cp : chars) AppendUtf8(out, cp);
  return out;
}

// The first character of a one-character argument; nullopt for an empty one.
std::optional<char32_t> Caractere(std::string_view texto) {
  // Four bytes hold the longest UTF-8 character; a second one cut short here does not matter,
  // since only the front is used.
  const std::u32string c = Chars(texto.substr(0, 4));
  if (c.empty()) return std::nullopt;
  return c.front();
}

void ConfereTamanho(int64_t tamanho) {
  if (tamanho > kMaxTextoGerado)
    throw std::length_error("texto de " + std::to_string(tamanho) + " caracteres excede o limite de " +
                            std::to_string(kMaxTextoGerado));
}

// Delphi's Copy: an index below 1 counts as 1; past the end gives "".
std::string Copy(const std::string& s, int64_t index, int64_t count) {
  if (index < 1) index = 1;
  if (count <= 0 || index > static_cast<int64_t>(s.size())) return {};
  return s.substr(static_cast<size_t>(index - 1), static_cast<size_t>(count));
}

// Wraps modulo 256, negatives too: 256 gives 0 and -1 gives 255.
uint8_t Byte(int value) { return static_cast<uint8_t>(value); }

char32_t MinusculoDe(char32_t cp) {
  if (cp >= U'A' && cp <= U'Z') return cp + 0x20;
  // In Latin-1 a small letter lies 0x20 above its capital. 0xD7 is the multiplication sign and has
  // no small form.
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
  // These Windows-1252 capitals lie outside Latin-1 in Unicode, where the fixed distance does not
  // hold.
  switch (cp) {
    case 0x178: return 0xFF;    // Ÿ
    case 0x160: return 0x161;   // Š
    case 0x152: return 0x153;   // Œ
    case 0x17D: return 0x17E;   // Ž
    default: return cp;
  }
}

std::string ApenasCaso(std::string_view texto, bool maiusculas) {
  std::u32string c = Chars(texto);
  // The limit is the length as one byte holds it: of 300 characters the first 44 change, of
  // exactly 256 none.
  const size_t limite = c.size() % 256;
  for (size_t i = 0; i < limite; ++i) {
    if (maiusculas && c[i] >= U'a' && c[i] <= U'z') c[i] -= 0x20;
    if (!maiusculas && c[i] >= U'A' && c[i] <= U'Z') c[i] += 0x20;
  }
  return Utf8(c);
}

}  // namespace

// ---- xBase-named routines --------------------------------------------------

int ASC(std::string_view texto) {
  const std::string a = Utf8ToCp1252(texto);
  return a.empty() ? 0 : static_cast<unsigned char>(a[0]);
}

std::string Left(std::string_view texto, int count) {
  const std::string a = Utf8ToCp1252(texto);
  // Returning the argument itself keeps characters the code page lacks; only a real cut goes
  // through the conversion and its "?".
  if (Byte(count) >= a.size()) return std::string(texto);
  return Cp1252ToUtf8(Copy(a, 1, Byte(count)));
}

std::string Right(std::string_view texto, int count) {
  const std::string a = Utf8ToCp1252(texto);
  const uint8_t n = Byte(count);
  if (n >= a.size()) return std::string(texto);
  // With 5 characters and n = 2 the start is 4. With 300 and n = 10 it is 291, which wraps to 35;
  // a wrap to 0 is read as 1 by Copy.
  const uint8_t inicio = Byte(static_cast<int>(a.size()) - n + 1);
  return Cp1252ToUtf8(Copy(a, inicio, n));
}

std::string SubStr(std::string_view texto, int start, int count) {
  return Cp1252ToUtf8(Copy(Utf8ToCp1252(texto), Byte(start), Byte(count)));
}

int Len(std::string_view texto) { return static_cast<int>(Chars(texto).size()); }

bool Empty(std::string_view texto) {
  const std::u32string c = Chars(texto);
  // Only U+0020 is a blank here, so a tab makes the text non-empty.
  for (size_t i = 0; i < c.size() && i < 255; ++i)
    if (c[i] != U' ') return false;
  return true;
}

std::string Lower(std::string_view texto) { return ApenasCaso(texto, false); }
std::string Upper(std::string_view texto) { return ApenasCaso(texto, true); }

int CopyChar(std::string_view texto, int posicao) {
  const std::string a = Utf8ToCp1252(texto);
  // The position is not wrapped at 256, unlike the numbers given to Left and SubStr.
  if (posicao < 1 || posicao > static_cast<int>(a.size())) return 0;
  return static_cast<unsigned char>(a[posicao - 1]);
}

std::string StrZero(double numero, int largura, int decimais) {
  ConfereTamanho(largura);
  // Fixed notation rounded half away from zero on the decimal digits, as the
  // platform's Str wrote it; only the separator differs from the regional one.
  const int casas = decimais < 0 ? 0 : decimais > 18 ? 18 : decimais;
  std::string out;
  if (std::isfinite(numero) && std::fabs(numero) >= 1e18) {  // the pattern writes such numbers with an exponent
    // The first call only measures; the extra byte is room for the terminator, which the second
    // resize drops again.
    out.resize(static_cast<size_t>(std::snprintf(nullptr, 0, "%.*f", casas, numero)) + 1);
    out.resize(static_cast<size_t>(std::snprintf(out.data(), out.size(), "%.*f", casas, numero)));
  } else {
    out = FormatFloat(casas > 0 ? "0." + std::string(static_cast<size_t>(casas), '0') : "0", numero);
  }
  for (char& c : out)
    if (c == ',') c = '.';
  // 3.5 with width 6 and 2 decimals is "3.50" here and gets two zeros: "003.50".
  if (static_cast<int>(out.size()) < largura) out.insert(0, static_cast<size_t>(largura) - out.size(), '0');
  return out;
}

// ---- case, blanks, repetition -----------------------------------------------

std::string Maiusculo(std::string_view texto) { return AnsiUpperCase(texto); }

std::string Minusculo(std::string_view texto) {
  std::u32string c = Chars(texto);
  for (char32_t& cp : c) cp = MinusculoDe(cp);
  return Utf8(c);
}

std::string Espacos(int /*count*/) {
  MsgInfo("implementar funcoes.espacos", 396, 860);
  return {};
}

std::string Alltrim(std::string_view texto) {
  std::string out;
  out.reserve(texto.size());
  // Comparing bytes is enough, as 0x20 never occurs inside a multibyte UTF-8 sequence.
  for (const char ch : texto)
    if (ch != ' ') out += ch;
  return out;
}

std::string Ltrim(std::string_view texto) {
  const size_t i = texto.find_first_not_of(' ');
  return i == std::string_view::npos ? std::string() : std::string(texto.substr(i));
}

std::string Rtrim(std::string_view texto) {
  const size_t i = texto.find_last_not_of(' ');
  return i == std::string_view::npos ? std::string() : std::string(texto.substr(0, i + 1));
}

int BuscaDireita(std::string_view caractere, std::string_view texto) {
  const auto c = Caractere(caractere);
  if (!c) return 0;
  const std::u32string t = Chars(texto);
  // "/" in "a/b/c" is found at index 3 and reported as 4, which leaves 0 free for absent.
  const size_t i = t.rfind(*c);
  return i == std::u32string::npos ? 0 : static_cast<int>(i) + 1;
}

std::string Replicate(std::string_view caractere, int64_t count) {
  const auto c = Caractere(caractere);
  // A negative count must leave before the cast to size_t, which would make it huge.
  if (!c || count <= 0) return {};
  ConfereTamanho(count);
  return Utf8(std::u32string(static_cast<size_t>(count), *c));
}

std::string Repete(std::string_view caractere, int64_t count) { return Replicate(caractere, count); }

int ContaCaracter(std::string_view texto, std::string_view caractere) {
  const auto c = Caractere(caractere);
  if (!c) return 0;
  int n = 0;
  for (const char32_t cp : Chars(texto)) n += cp == *c;
  return n;
}

std::string TrocaVirgPPto(std::string_view texto) {
  std::string out(texto);
  for (char& ch : out)
    if (ch == ',') ch = '.';
  return out;
}

// ---- layout -----------------------------------------------------------------

std::string d(int largura, double numero) {
  ConfereTamanho(largura);
  std::string out = FormatFloat("#,##0.00", numero);
  if (static_cast<int>(out.size()) < largura) out.insert(0, largura - out.size(), ' ');
  return out;
}

int Centra(std::string_view texto, int largura) {
  // In the default rounding mode 5 characters in 10 give 2.5 and so 2; in 12 they give 3.5 and so
  // 4. A text much longer than the width gives a negative number.
  return static_cast<int>(std::nearbyint((static_cast<double>(largura) - Len(texto)) / 2.0));
}

std::string center(std::string_view texto, int largura) {
  // Computed in 64 bits so that the subtraction cannot overflow. 5 characters in 10 get 5 / 2 + 1
  // = 3 blanks; in 4, -1 / 2 truncates to 0 and one blank is still added.
  const int64_t n = (static_cast<int64_t>(largura) - Len(texto)) / 2 + 1;
  if (n < 1) return std::string(texto);
  ConfereTamanho(n);
  return std::string(static_cast<size_t>(n), ' ') + std::string(texto);
}

namespace {

constexpr char32_t kBranco = U' ';

void RtrimBrancos(std::u32string& s) {
  while (!s.empty() && s.back() == kBranco) s.pop_back();
}

// Doubles up to n blanks, from the right.
void AlargaEspacos(std::u32string& linha, int n) {
  // Built back to front and reversed at the end. Once n is used up the rest is copied as it is: "a
  // b c" with n = 1 becomes "a b  c".
  std::u32string out;
  for (size_t k = linha.size(); k-- > 0;) {
    out.push_back(linha[k]);
    if (linha[k] == kBranco && n > 0) out.push_back(kBranco), --n;
  }
  linha.assign(out.rbegin(), out.rend());
}

void Justifica(std::u32string& linha, int largura) {
  // Each pass adds at least one blank and at most the n missing, so the length meets largura
  // exactly; the line must not be longer than that on entry. "a b" for 7 grows to 4, 6 and then 7,
  // as blanks added by one pass are doubled by the next.
  while (static_cast<int>(linha.size()) != largura) {
    const int n = largura - static_cast<int>(linha.size());
    // A line without blanks could never grow and would loop for ever. The test for empty must stay
    // in front of back().
    if (n >= 21 || linha.empty() || linha.back() == U'.' || linha.find(kBranco) == std::u32string::npos) return;
    AlargaEspacos(linha, n);
  }
}

}  // namespace

std::string Formata(std::string_view texto, int linhas, int largura, std::string_view preenche) {
  if (linhas <= 0 || largura <= 0) return {};
  const int64_t total = static_cast<int64_t>(linhas) * largura;
  ConfereTamanho(total);
  const std::u32string t = Chars(texto);
  std::u32string out;
  for (int64_t i = 0; i < linhas; ++i) {
    // Lines start at fixed steps of largura characters, so a word may be split between two.
    const auto inicio = static_cast<size_t>(i * largura);
    std::u32string linha = inicio < t.size() ? t.substr(inicio, static_cast<size_t>(largura)) : std::u32string();
    // Blanks left at the end would count as filled width, and the last word would miss the right
    // edge.
    RtrimBrancos(linha);
    Justifica(linha, largura);
    out += linha;
  }
  RtrimBrancos(out);
  // Appending the full size is enough whatever the text holds, and the cut below brings it back to
  // total. Without a fill character the result may stay shorter.
  if (const auto c = Caractere(preenche)) out.append(static_cast<size_t>(total), *c);
  if (static_cast<int64_t>(out.size()) > total) out.resize(static_cast<size_t>(total));
  return Utf8(out);
}

// ---- codes --------------------------------------------------------------------

std::string IncrementaString(std::string_view texto) {
  if (Trim(texto).empty()) return "A";
  std::u32string c = Chars(texto);
  bool vaiUm = true;
  // Runs from the right while a carry is pending: "ABZZ" turns both Z into A, raises B to C and
  // stops, giving "ACAA".
  for (size_t k = c.size(); k-- > 0 && vaiUm;) {
    if (c[k] < U'Z') {
      ++c[k];
      vaiUm = false;
    } else {
      c[k] = U'A';
    }
  }
  // The carry ran past the first character, so the code grows: "ZZ" becomes "AAA".
  if (vaiUm) c.insert(c.begin(), U'A');
  return Utf8(c);
}

std::string ArrumaValorExtenso(std::string_view texto) {
  std::string out;
  out.reserve(texto.size() * 2);
  for (size_t i = 0; i < texto.size(); ++i) {
    // i moves on by one only, so the second asterisk is tested again as the first of a new pair:
    // "***" becomes "* * *".
    if (texto[i] == '*' && i + 1 < texto.size() && texto[i + 1] == '*')
      out += "* ";
    else
      out += texto[i];
  }
  return out;
}

// ---- row limit of a SELECT ------------------------------------------------------

namespace {

// Which bytes lie inside a single-quoted literal (its quotes included); a
// doubled quote inside one closes and reopens it, which marks the same bytes.
std::vector<bool> MarcaLiterais(std::string_view sql) {
  std::vector<bool> dentro(sql.size(), false);
  bool aberto = false;
  for (size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] == '\'') {
      dentro[i] = true;
      aberto = !aberto;
      continue;
    }
    // A quote that is never closed leaves everything up to the end marked.
    dentro[i] = aberto;
  }
  return dentro;
}

std::string TrocaConcatenacao(std::string_view sql) {
  const std::vector<bool> literal = MarcaLiterais(sql);
  std::string out;
  out.reserve(sql.size());
  for (size_t i = 0; i < sql.size(); ++i) {
    if (!literal[i] && sql[i] == '|' && i + 1 < sql.size() && sql[i + 1] == '|' && !literal[i + 1]) {
      out += '+';
      ++i;
    } else {
      out += sql[i];
    }
  }
  return out;
}

// Position of the first " FIRST " (any case) outside literals.
size_t AchaFirst(std::string_view sql) {
  static constexpr std::string_view kFirst = " FIRST ";
  const std::vector<bool> literal = MarcaLiterais(sql);
  // The sum on the left avoids an unsigned subtraction, which would wrap for a text shorter than
  // the pattern.
  for (size_t p = 0; p + kFirst.size() <= sql.size(); ++p) {
    if (literal[p] || !SameText(sql.substr(p, kFirst.size()), kFirst)) continue;
    bool livre = true;
    for (size_t k = p; k < p + kFirst.size(); ++k) livre = livre && !literal[k];
    if (livre) return p;
  }
  return std::string_view::npos;
}

}  // namespace

std::string AjustaSelectFrist(TTipoBanco tipo, std::string_view sql) {
  // Done before the search so that the positions below fit the changed text; an SQL Server text
  // without the clause still gets its "||" replaced.
  std::string texto = tipo == TTipoBanco::tbSQLServer ? TrocaConcatenacao(sql) : std::string(sql);
  const size_t p = AchaFirst(texto);
  if (p == std::string::npos) return texto;
  const size_t inicioN = p + 7;  // behind " FIRST "
  // In "Select FIRST 10 * from t" p is 6, the number runs from 13 to 15, and sem becomes "Select *
  // from t". The min covers a number that ends the text, where find gives npos.
  const size_t fimN = std::min(texto.find(' ', inicioN), texto.size());
  const std::string n = texto.substr(inicioN, fimN - inicioN);
  const size_t fimClausula = std::min(fimN + 1, texto.size());  // its following blank too
  // The text without "FIRST n " (the blank in front stays).
  const std::string sem = texto.substr(0, p + 1) + texto.substr(fimClausula);
  switch (tipo) {
    case TTipoBanco::tbMySQL:
    case TTipoBanco::tbPostgreSQL:
      return sem + " limit " + n;
    case TTipoBanco::tbOracle:
      // Oracle numbers rows before it sorts them, so the limit goes around the whole query; inside
      // it, an ORDER BY would sort only the rows already picked.
      return "Select *  from ( " + sem + ") where ROWNUM " + (n == "1" ? " = 1 " : " <= " + n);
    case TTipoBanco::tbSQLServer:
      return texto.substr(0, p) + " TOP " + n + " " + texto.substr(fimClausula);
    default:
      return texto;
  }
}

// ---- splitters ----------------------------------------------------------------

int SeparaValorArray(std::string_view texto, std::vector<std::string>& partes, std::string_view separador) {
  int count = 0;
  auto guarda = [&](std::string_view parte) {
    // Counting before storing puts the first part at index 1. Entries beyond the last part keep
    // their old content.
    ++count;
    if (static_cast<size_t>(count) < partes.size()) partes[static_cast<size_t>(count)] = std::string(parte);
  };
  std::string_view resto = texto;
  while (!resto.empty()) {
    // An empty separator takes the whole text as one part; find would match it at 0 and the loop
    // would never advance.
    const size_t i = separador.empty() ? std::string_view::npos : resto.find(separador);
    if (i == std::string_view::npos) {
      guarda(resto);
      break;
    }
    guarda(resto.substr(0, i));
    resto.remove_prefix(i + separador.size());
  }
  return count;
}

int SeparaValorStringTStrings(std::string_view texto, std::vector<std::string>& lista, bool permiteDuplicados) {
  auto contem = [&lista](std::string_view parte) {
    const std::string chave = Maiusculo(parte);
    for (const std::string& item : lista)
      if (Maiusculo(item) == chave) return true;
    return false;
  };
  int count = 0;
  std::string_view resto = texto;
  // A blank remainder ends the loop uncounted, while a blank part in the middle counts: "a; ;b; "
  // returns 3 and has two parts to add.
  while (!Trim(resto).empty()) {
    ++count;
    const size_t i = resto.find(';');
    const std::string_view parte = resto.substr(0, i);
    resto = i == std::string_view::npos ? std::string_view() : resto.substr(i + 1);
    const std::string limpa = Trim(parte);
    if (limpa.empty()) continue;
    if (permiteDuplicados || !contem(parte)) lista.push_back(Maiusculo(limpa));
  }
  return count;
}

std::vector<std::string> SeparaValorPorDelimitador(std::string_view delimitador, std::string_view texto) {
  std::vector<std::string> partes;
  const auto c = Caractere(delimitador);
  if (!c) return partes;
  // Encoded again because the search runs on the raw bytes of the text.
  const std::string delim = Utf8(std::u32string(1, *c));
  std::string_view resto = texto;
  for (size_t i = resto.find(delim); i != std::string_view::npos; i = resto.find(delim)) {
    partes.emplace_back(resto.substr(0, i));
    resto.remove_prefix(i + delim.size());
  }
  return partes;
}

std::string QuebraTexto(std::string& texto, int posicao, std::string_view separador) {
  const std::u32string t = Chars(texto);
  if (t.empty()) return {};
  const int len = static_cast<int>(t.size());
  const int inicio = posicao < 1 ? 1 : posicao > len ? len : posicao;
  const auto sep = Caractere(separador);
  int corte = inicio;  // 1-based: the tail starts here
  for (int q = inicio; sep && q >= 1; --q) {
    // t[q] is the character just right of position q, so a separator there wins over one further
    // left. In "abc def ghi" position 7 cuts before "ghi", while position 6 goes back to the blank
    // before "def".
    if (q < len && t[static_cast<size_t>(q)] == *sep) {
      corte = q + 1;
      break;
    }
    if (t[static_cast<size_t>(q - 1)] == *sep) {
      corte = q;
      break;
    }
  }
  const auto de = static_cast<size_t>(corte - 1);
  // The tail begins with the separator itself, so one that Trim does not remove stays at the front
  // of the result.
  const std::u32string cauda = t.substr(de, 1000);
  // Whatever lies beyond the 1,000 characters is joined to the head again.
  texto = Utf8(t.substr(0, de)) + Utf8(t.substr(std::min(t.size(), de + 1000)));
  return Trim(Utf8(cauda));
}

}  // namespace vyn::util
