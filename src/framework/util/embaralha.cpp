/*
 * Scrambles and restores short texts by rotating their printable bytes with a key shared by the
 * whole process. Both directions run through one routine that differs only in the sign of the
 * step, so a text can be restored only with the key that was in force when it was scrambled. The
 * connection functions put Base64 under that rotation and interleave user name and password; the
 * reverse takes out the password alone. The key is guarded by a mutex, and each call works on its
 * own copy.
 */
#include "framework/util/embaralha.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "core/base64.h"
#include "core/codepage.h"

namespace vyn::util {
namespace {

constexpr std::string_view kChavePadrao = "QmTzRbKwXpLfHsVnDcYgJuEaMiOtWkZrBqPlNxSdFvGhCjUeIo";
static_assert(kChavePadrao.size() == kTamanhoChaveEmbaralhamento);

constexpr int kPrimeiro = 33;  // the printable range that is rotated
constexpr int kFaixa = 126 - kPrimeiro + 1;

struct Chave {
  std::mutex mutex;
  std::string valor{kChavePadrao};
};

Chave& Global() {
  static Chave chave;
  return chave;
}

bool SoLetras(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// Rotates each printable byte by +sentido times its key letter.
std::string Roda(std::string_view utf8, int sentido) {
  std::string bytes = Utf8ToCp1252(utf8);
  // Counted after the conversion, so 200 accented letters count as 200 even though they take 400
  // bytes in UTF-8.
  if (bytes.size() > kMaxTextoEmbaralhado)
    throw std::invalid_argument("texto com mais de 255 caracteres não pode ser embaralhado");
  const std::string chave = ChaveEmbaralhamento();
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int c = static_cast<unsigned char>(bytes[i]);
    // Skipped bytes still advance i, so both directions pair each position with the same key
    // letter.
    if (c < kPrimeiro || c >= kPrimeiro + kFaixa) continue;
    const int passo = static_cast<unsigned char>(chave[i % chave.size()]) % kFaixa;
    // Adding kFaixa keeps the value from going negative when sentido is -1. With key letter "a"
    // the step is 97 % 94 = 3: "~" (93) goes to 2, which is "#", and back to 93.
    const int rodado = ((c - kPrimeiro) + sentido * passo + kFaixa) % kFaixa;
    bytes[i] = static_cast<char>(kPrimeiro + rodado);
  }
  return Cp1252ToUtf8(bytes);
}

std::string_view Apara(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view ChaveEmbaralhamentoPadrao() { return kChavePadrao; }

void SetChaveEmbaralhamento(std::string_view chave) {
  if (chave.empty()) chave = kChavePadrao;
  if (chave.size() != kTamanhoChaveEmbaralhamento || !SoLetras(chave))
    throw std::invalid_argument("a chave de embaralhamento deve ter 50 letras (A-Z, a-z)");
  std::lock_guard lock(Global().mutex);
  Global().valor = std::string(chave);
}

std::string ChaveEmbaralhamento() {
  std::lock_guard lock(Global().mutex);
  return Global().valor;
}

std::string cripto_e(std::string_view texto) { return Roda(texto, +1); }

std::string cripto_d(std::string_view texto) { return Roda(texto, -1); }

std::string CriptografaSenhaConnection(std::string_view usuario, std::string_view senha) {
  // The 255 limit of cripto_e applies to this Base64 text, which is longer than the name or
  // password itself.
  const std::string u = cripto_e(CodificaBase64(Utf8ToCp1252(usuario)));
  const std::string s = cripto_e(CodificaBase64(Utf8ToCp1252(senha)));
  const size_t n = std::max(u.size(), s.size());
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // "AB" and "wxyz" give "AwBx y z".
    out.push_back(i < u.size() ? u[i] : ' ');
    out.push_back(i < s.size() ? s[i] : ' ');
  }
  return out;
}

std::string DescriptografaSenhaConnection(std::string_view texto) {
  const std::string bytes = Utf8ToCp1252(texto);
  std::string pares;
  for (size_t i = 1; i < bytes.size(); i += 2) pares.push_back(bytes[i]);
  // Trimming removes only padding, since scrambled Base64 never contains a blank.
  return Cp1252ToUtf8(DecodificaBase64(cripto_d(Cp1252ToUtf8(Apara(pares)))));
}

}  // namespace vyn::util
