/*
 * Cleans up texts and asks the file system about folders and files. Routines built on Troca and
 * Remove decode into code points, replace or drop whole characters and encode again, so invalid
 * bytes come out as U+FFFD. DirectoryTime and TamanhoArquivo share Primeira, which reads the last
 * part of a path as a pattern, and they answer failures with an empty text or 0; Attrib takes its
 * name literally and returns an errno value.
 */
#include "framework/util/texto_pastas.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/codepage.h"
#include "core/regional.h"

namespace vyn::util {
namespace fs = std::filesystem;
namespace {

// The code points of a UTF-8 text; invalid bytes read as U+FFFD.
std::u32string Codigos(std::string_view utf8) {
  const std::string s = SanitizeUtf8(utf8);
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::string Utf8(const std::u32string& codes) {
  std::string out;
  out.reserve(codes.size());
  for (const char32_t cp : codes) AppendUtf8(out, cp);
  return out;
}

// Each character of `de` found in the text becomes the one at its position
// in `para` (both UTF-8 of equal character counts).
std::string Troca(std::string_view text, std::u32string_view de, std::u32string_view para) {
  std::u32string codes = Codigos(text);
  for (char32_t& c : codes) {
    const size_t p = de.find(c);
    // The index found in `de` is used in `para` unchecked, so a new pair must enter both strings
    // at the same position.
    if (p != std::u32string_view::npos) c = para[p];
  }
  return Utf8(codes);
}

template <typename Pred>
std::string Remove(std::string_view text, Pred remove) {
  std::u32string codes = Codigos(text);
  std::erase_if(codes, remove);
  return Utf8(codes);
}

// The first entry, by name, that matches the path's last component.
std::optional<fs::directory_entry> Primeira(const std::string& path) {
  const fs::path p(path);
  const std::string padrao = p.filename().string();
  // A path that ends in "/" has no last component and matches nothing.
  if (padrao.empty()) return std::nullopt;
  fs::path pasta = p.parent_path();
  if (pasta.empty()) pasta = ".";
  std::error_code ec;
  std::optional<fs::directory_entry> melhor;
  // Directory order is unspecified, hence the search for the smallest name. An error ends the
  // loop, and the best entry found so far is returned.
  for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
    const std::string nome = it->path().filename().string();
    // FNM_PERIOD keeps "*" from matching names with a leading dot; the pattern must begin with the
    // dot itself.
    if (fnmatch(padrao.c_str(), nome.c_str(), FNM_PERIOD) != 0) continue;
    if (!melhor || nome < melhor->path().filename().string()) melhor = *it;
  }
  return melhor;
}

}  // namespace

std::string GetTempDir() {
  std::error_code ec;
  std::string dir = fs::temp_directory_path(ec).string();
  // The fallback must come before back(), which may not be called on an empty string.
  if (ec || dir.empty()) dir = "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string GetWindowsTemp() { return GetTempDir(); }

std::string GetWindowsDir() { throw std::runtime_error("não disponível nesta plataforma"); }

std::string DirectoryTime(const std::string& path) {
  const std::optional<fs::directory_entry> e = Primeira(path);
  if (!e) return {};
  // stat follows a symbolic link, so the time is that of its target. Only the local time of day of
  // the last modification is returned, without the date.
  struct stat st {};
  if (::stat(e->path().c_str(), &st) != 0) return {};
  struct tm local {};
  if (!localtime_r(&st.st_mtime, &local)) return {};
  return TimeToStr(EncodeTime(local.tm_hour, local.tm_min, local.tm_sec));
}

int64_t TamanhoArquivo(const std::string& path) {
  const std::optional<fs::directory_entry> e = Primeira(path);
  if (!e) return 0;
  std::error_code ec;
  // Folders and failures give 0, the same answer as an empty file.
  if (!e->is_regular_file(ec)) return 0;
  const uintmax_t size = e->file_size(ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

int Attrib(const std::string& fileName, int attributes) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) return errno;
  mode_t mode = st.st_mode & 07777;
  if (attributes & faReadOnly) {
    // Write permission goes for everybody but comes back for the owner only: 0664 becomes 0444,
    // and clearing the attribute then gives 0644.
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else {
    mode |= S_IWUSR;
  }
  return ::chmod(fileName.c_str(), mode) == 0 ? 0 : errno;
}

std::string TiraAcento(std::string_view text) {
  // Each letter stands opposite its plain form, 17 capitals and then 17 small ones. Letters not
  // listed, such as Ü and Ñ, stay.
  return Troca(text, U"ÇÁÀÃÂÉÈÊÍÌÓÕÒÔÚÙÛçáàãâéèêíìóõòôúùû", U"CAAAAEEEIIOOOOUUUcaaaaeeeiioooouuu");
}

// The list here has Ü, which TiraAcento lacks, but not È, Ì, Ò and Ù, which keep their accents.
std::string RemoverAcentosAnsi(std::string_view text) {
  // On the 8-bit form: what the code page lacks is already "?".
  return Troca(Cp1252ToUtf8(Utf8ToCp1252(text)), U"àâêôûãõáéíóúçüÀÂÊÔÛÃÕÁÉÍÓÚÇÜ",
               U"aaeouaoaeioucuAAEOUAOAEIOUCU");
}

bool ComparaSemAcento(std::string_view a, std::string_view b) {
  // " São " equals "SAO". Characters the code page lacks all turn into "?" and so equal one
  // another.
  return UpperCase(RemoverAcentosAnsi(Trim(a))) == UpperCase(RemoverAcentosAnsi(Trim(b)));
}

bool TextoEmBranco(std::string_view text) { return ComparaSemAcento(text, ""); }

std::string TiraCaracter(std::string_view text, std::string_view character) {
  std::u32string codes = Codigos(text);
  const std::u32string busca = Codigos(character);
  // An empty search text is found at 0 even in an empty string, so the loop below would never end
  // without this return.
  if (busca.empty()) return Utf8(codes);
  for (size_t p = codes.find(busca); p != std::u32string::npos; p = codes.find(busca)) codes.erase(p, 1);
  return Utf8(codes);
}

std::string TiraTudo(std::string_view text) {
  // Holds the en dash beside the hyphen, which works because whole code points are compared.
  // "São-Paulo/SP" gives "SaoPauloSP"; blanks stay.
  constexpr std::u32string_view kTirar = U".,/\\$*-–(){}_%:";
  return Remove(TiraAcento(text), [&](char32_t c) { return kTirar.find(c) != std::u32string_view::npos; });
}

std::string TiraAspasEPontoeVirgula(std::string_view text) {
  return Remove(text, [](char32_t c) { return c == U'"' || c == U';'; });
}

std::string TiraLetra(std::string_view text) {
  if (AnsiUpperCase(text) == "ISENTO") return "ISENTO";
  // The range runs from A to z and takes in the six signs between Z and a, such as [ and _.
  // Accented letters lie above it and stay.
  return Remove(text, [](char32_t c) { return c >= 65 && c <= 122; });
}

std::string TiraCaracterFloat(std::string_view text) {
  return Remove(text, [](char32_t c) { return c == U' ' || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); });
}

std::string TiraEnter(std::string_view text) {
  std::string out = UpperCase(text);
  // CR and LF each become a blank, so a CR LF pair leaves two; the text also comes back in upper
  // case.
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

std::string tira_espaco(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A blank followed by another is dropped, so the last of a run stays: "a   b" becomes "a b".
    if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') continue;
    out.push_back(text[i]);
  }
  return out;
}

std::string CodificaEntidadesHtml(std::string_view text) {
  static const std::pair<const char*, const char*> kTrocas[] = {
      {"Á", "&Aacute;"}, {"á", "&aacute;"}, {"Â", "&Acirc;"},  {"â", "&acirc;"},  {"À", "&Agrave;"},
      {"à", "&agrave;"}, {"Å", "&Aring;"},  {"å", "&aring;"},  {"Ã", "&Atilde;"}, {"ã", "&atilde;"},
      {"Ä", "&Auml;"},   {"ä", "&auml;"},   {"Æ", "&AElig;"},  {"æ", "&aelig;"},  {"É", "&Eacute;"},
      {"é", "&eacute;"}, {"Ê", "&Ecirc;"},  {"ê", "&ecirc;"},  {"È", "&Egrave;"}, {"è", "&egrave;"},
      {"Ë", "&Euml;"},   {"ë", "&euml;"},   {"Ð", "&ETH;"},    {"ð", "&eth;"},    {"Í", "&Iacute;"},
      {"í", "&iacute;"}, {"Î", "&Icirc;"},  {"î", "&icirc;"},  {"Ì", "&Igrave;"}, {"ì", "&igrave;"},
      {"Ï", "&Iuml;"},   {"ï", "&iuml;"},   {"Ó", "&Oacute;"}, {"ó", "&oacute;"}, {"Ô", "&Ocirc;"},
      {"ô", "&ocirc;"},  {"Ò", "&Ograve;"}, {"ò", "&ograve;"}, {"Ø", "&Oslash;"}, {"ø", "&oslash;"},
      {"Õ", "&Otilde;"}, {"õ", "&otilde;"}, {"Ö", "&Ouml;"},   {"ö", "&ouml;"},   {"Ú", "&Uacute;"},
      {"ú", "&uacute;"}, {"Û", "&Ucirc;"},  {"û", "&ucirc;"},  {"Ù", "&Ugrave;"}, {"ù", "&ugrave;"},
      {"Ü", "&Uuml;"},   {"ü", "&uuml;"},   {"Ç", "&Ccedil;"}, {"ç", "&ccedil;"}, {"Ñ", "&Ntilde;"},
      {"ñ", "&ntilde;"}, {" & ", " &amp; "}, {"\"", "&quot;"}, {"®", "&reg;"},    {"©", "&copy;"},
      {"Ý", "&Yacute;"}, {"ý", "&yacute;"}, {"Þ", "&THORN;"},  {"þ", "&thorn;"},  {"ß", "&szlig;"},
  };
  // A row added to the table needs this count raised with it.
  static_assert(std::size(kTrocas) == 65);
  std::string out = Cp1252ToUtf8(Utf8ToCp1252(text));
  // Each pair works on the result of the one before. The ampersand pair needs a blank on both
  // sides, so it leaves the entities already written alone: "A & B" is encoded, "A&B" is not.
  for (const auto& [de, para] : kTrocas) out = BuscaTroca(out, de, para);
  return out;
}

}  // namespace vyn::util
