#pragma once
// Text clean-up, folders and file attributes of the framework's utility
// library. Texts are UTF-8; the routines the framework ran on 8-bit text
// (RemoverAcentosAnsi, CodificaEntidadesHtml) work on their Windows-1252
// form, so a character outside that code page comes back as "?". The others
// count characters, not bytes. None of them keeps state.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/util/funcoes_base.h"  // BuscaTroca

namespace vyn::util {

// ---- folders and files ------------------------------------------------------

// The operating system's temporary folder (TMPDIR, else /tmp) with its
// trailing "/", so callers append file names directly. Unlike the 144
// characters the Windows call allowed, a longer path is returned whole.
std::string GetTempDir();
// The same folder (there is no short-name form to expand here).
std::string GetWindowsTemp();
// There is no Windows folder: throws std::runtime_error "não disponível
// nesta plataforma".
std::string GetWindowsDir();

// The first entry (by name) that matches the path, whose last component may
// hold "*" and "?": the time of day of its last change as "hh:nn:ss" local
// time, or "" when nothing matches.
std::string DirectoryTime(const std::string& path);
// Its size in bytes (0 for a folder), or 0 when nothing matches.
int64_t TamanhoArquivo(const std::string& path);

// The read-only attribute (bit 1) maps to the file's write permission: set,
// every write bit is cleared; clear, the owner may write. Other bits are
// ignored. 0, or the errno of the failure.
inline constexpr int faReadOnly = 0x01;
int Attrib(const std::string& fileName, int attributes);

// ---- accents and characters -------------------------------------------------

// Ç, Á À Ã Â, É È Ê, Í Ì, Ó Õ Ò Ô, Ú Ù Û and their lower-case letters lose
// their accents; other characters (Ü, Î, ñ ...) stay.
std::string TiraAcento(std::string_view text);
// Each of "àâêôûãõáéíóúçüÀÂÊÔÛÃÕÁÉÍÓÚÇÜ" becomes its plain letter.
std::string RemoverAcentosAnsi(std::string_view text);
// Equal after trimming, removing those accents and upper-casing ASCII.
bool ComparaSemAcento(std::string_view a, std::string_view b);
// Empty after trimming.
bool TextoEmBranco(std::string_view text);
// While `character` occurs, the character at its first occurrence is
// deleted (callers pass one character).
std::string TiraCaracter(std::string_view text, std::string_view character);
// TiraAcento, then ". , / \ $ * - – ( ) { } _ % :" removed.
std::string TiraTudo(std::string_view text);
// Double quotes and ";" removed.
std::string TiraAspasEPontoeVirgula(std::string_view text);
// "ISENTO" for that word in any case; otherwise codes 65-122 removed.
std::string TiraLetra(std::string_view text);
// Blanks and ASCII letters removed.
std::string TiraCaracterFloat(std::string_view text);
// ASCII upper case, each CR and each LF a blank.
std::string TiraEnter(std::string_view text);
// Each run of blanks becomes one blank.
std::string tira_espaco(std::string_view text);
// The accented Latin-1 letters, " & ", the double quote, ®, ©, Ý ý Þ þ ß as
// their HTML 4 named entities, in the framework's order; "<", ">" and other
// ampersands stay, so the text may carry tags.
std::string CodificaEntidadesHtml(std::string_view text);

}  // namespace vyn::util
