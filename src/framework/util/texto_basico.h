#pragma once
// The library's small text routines: the xBase-named ones kept for older
// screens and scripts, filling and centring, the word-justifying formatter,
// the alphabetic counter, the row-limit rewrite of a SELECT and the list
// splitters.
//
// Texts are UTF-8. The xBase-named routines work on the Windows-1252 form of
// the text, one byte a character as the suite's 8-bit texts had it (what the
// code page lacks becomes "?"); where their counts and positions were bytes
// they still wrap at 256, so texts beyond 255 characters behave as they did.
// The other routines count characters (code points) and keep every
// character. A "character" argument is a text whose first character is used;
// an empty one stands for none.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/util/funcoes_base.h"  // CompletaTexto, IIf
#include "framework/util/tipo_banco.h"

namespace vyn::util {

// The largest text the routines that repeat or pad build; beyond it they
// throw std::length_error instead of exhausting the memory.
inline constexpr int64_t kMaxTextoGerado = 1 << 20;

// ---- xBase-named routines --------------------------------------------------

// Windows-1252 code of the first character; 0 for an empty text.
int ASC(std::string_view texto);
// The first `count` characters; the count is a byte (300 counts as 44).
std::string Left(std::string_view texto, int count);
// The whole text when the byte count is not below its length; otherwise the
// `count` characters from length - count + 1, a position held in a byte.
std::string Right(std::string_view texto, int count);
// `count` characters from `start` (both bytes; a start of 0 counts as 1).
std::string SubStr(std::string_view texto, int start, int count);
// The length in characters.
int Len(std::string_view texto);
// Empty or blanks only, looking at the first 255 characters.
bool Empty(std::string_view texto);
// ASCII letters changed in case within the first (length mod 256)
// characters; every other character stays.
std::string Lower(std::string_view texto);
std::string Upper(std::string_view texto);
// Code of the character at the 1-based position; 0 outside the text.
int CopyChar(std::string_view texto, int posicao);
// Fixed notation with `decimais` decimals and "." (blanks removed), "0" put
// in front up to `largura`; a longer result is not cut. 5, 4, 0 -> "0005".
std::string StrZero(double numero, int largura, int decimais);

// ---- case, blanks, repetition -----------------------------------------------

// Every letter of the Windows-1252 range (accented ones included) in upper
// (lower) case; other characters stay.
std::string Maiusculo(std::string_view texto);
std::string Minusculo(std::string_view texto);
// Shows "implementar funcoes.espacos" in an information box; returns "".
std::string Espacos(int count);
// Every blank removed, wherever it stands.
std::string Alltrim(std::string_view texto);
std::string Ltrim(std::string_view texto);
std::string Rtrim(std::string_view texto);
// 1-based position of the last occurrence of the character; 0 when absent.
int BuscaDireita(std::string_view caractere, std::string_view texto);
// The character `count` times; empty for a count of 0 or less.
std::string Replicate(std::string_view caractere, int64_t count);
std::string Repete(std::string_view caractere, int64_t count);
// How many times the character occurs.
int ContaCaracter(std::string_view texto, std::string_view caractere);
// Every "," replaced by ".".
std::string TrocaVirgPPto(std::string_view texto);

// ---- layout -----------------------------------------------------------------

// The number as "%n" writes it (thousands ".", two decimals after ","),
// blanks put in front up to `largura`.
std::string d(int largura, double numero);
// Blanks to put in front to centre the text: (width - length) / 2, rounded
// half to even.
int Centra(std::string_view texto, int largura);
// The text behind (width - length) div 2 + 1 blanks; unchanged when that is
// below 1.
std::string center(std::string_view texto, int largura);
// `linhas` lines of `largura` characters, each justified by widening its
// gaps from the right (not a line ending with "." nor one 21 or more short),
// joined, then filled with `preenche` and cut to linhas x largura.
std::string Formata(std::string_view texto, int linhas, int largura, std::string_view preenche);

// ---- codes --------------------------------------------------------------------

// The next code of an alphabetic counter: "" -> A, A -> B, Z -> AA, AZ -> BA.
std::string IncrementaString(std::string_view texto);
// The first "*" of every "**" becomes "* " (the asterisks behind an amount
// in words are spaced out).
std::string ArrumaValorExtenso(std::string_view texto);

// The SELECT with its " FIRST n " clause rewritten into the database's row
// limit. Quoted literals are never searched or changed.
std::string AjustaSelectFrist(TTipoBanco tipo, std::string_view sql);

// ---- splitters ----------------------------------------------------------------

// Parts at each separator from the left, stored from partes[1] on (partes[0]
// is not used); parts beyond the caller's room are counted, not stored. A
// trailing separator starts no part. Returns the number of parts.
int SeparaValorArray(std::string_view texto, std::vector<std::string>& partes, std::string_view separador);
// Parts at ";": each non-blank one added trimmed and upper-cased, unless
// duplicates are refused and the list already holds it (ignoring case).
// Blank parts are counted but not added. Returns the number of parts.
int SeparaValorStringTStrings(std::string_view texto, std::vector<std::string>& lista, bool permiteDuplicados);
// Every part closed by the delimiter, in order; consecutive delimiters give
// empty parts and an unclosed remainder is not a part.
std::vector<std::string> SeparaValorPorDelimitador(std::string_view delimitador, std::string_view texto);
// Cuts the text at the separator at or left of the 1-based position (at the
// position when there is none): removes up to 1,000 characters from the cut
// and returns them trimmed; the head stays in `texto`.
std::string QuebraTexto(std::string& texto, int posicao, std::string_view separador);

}  // namespace vyn::util
