#pragma once
// The scanning of RTF that every reader of it shares: groups, control words
// and symbols, text in UTF-8 (raw bytes as they stand, \'hh read in
// Windows-1252, \uN with its \uc fallback characters dropped, surrogate
// pairs joined), \binN data, and the depth limit. What a reader makes of
// destinations, formatting and paragraphs is its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vyn::util {

// Larger documents throw std::length_error: they are no field contents.
inline constexpr size_t kMaxRtf = 64u << 20;
// Groups nested deeper than this are read as text-free: nothing inside
// them is reported.
inline constexpr size_t kMaxProfundidadeRtf = 512;

class LeitorTokensRtf {
 public:
  virtual ~LeitorTokensRtf() = default;
  // "{" and its "}"; a "}" without its "{" is not reported.
  virtual void AbreGrupo() = 0;
  virtual void FechaGrupo() = 0;
  // A control word with its parameter, if it has one that fits 32 bits.
  // "\<line break>" comes as "par"; \u, \uc and \bin are taken here and do
  // not come.
  virtual void Palavra(std::string_view palavra, std::optional<int32_t> parametro) = 0;
  // A control symbol that is no text: "*", "-", "|", ":" and the unknown
  // ones.
  virtual void Simbolo(char simbolo) = 0;
  // One character of text (a UTF-8 sequence, or a stray byte as it stands);
  // also \\ \{ \}, \~ (no-break space), \_ ("-") and the words of one
  // character (\tab, \cell, \emdash, \bullet, quotes...).
  virtual void Texto(std::string_view utf8) = 0;
  // The data of \binN.
  virtual void Binario(std::string_view dados) { (void)dados; }
};

// Scans from the first "{" to the end; past kMaxRtf, std::length_error.
void VarreRtf(std::string_view rtf, LeitorTokensRtf& leitor);

}  // namespace vyn::util
