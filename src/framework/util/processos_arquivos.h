#pragma once
// File digests, other programs, and the machine the program runs on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/datetime.h"

namespace vyn::util {

// The MD5 of the file's bytes, 32 lower-case hexadecimal digits. Throws
// std::runtime_error naming the file when it cannot be read.
std::string md5Arquivo(const std::string& fileName);
// The MD5 of the text as the suite's programs stored it: each character
// outside 7-bit ASCII hashed as "?"; 32 upper-case digits.
std::string md5Texto(std::string_view text);

// A command line split as a Windows program splits it: blanks separate
// arguments outside double quotes; 2n backslashes before a quote give n and
// the quote toggles quoting, 2n+1 give n and a literal quote; "" inside
// quotes is a literal quote. The program name (the first) ends at its
// closing quote and knows no backslash rules.
std::vector<std::string> SeparaLinhaComando(std::string_view commandLine);

inline constexpr size_t kMaxLinhaComando = 512;
// Starts the command line (no shell: the program is searched on PATH) and
// waits for it without limit. The exit code, 128 + the signal when one ended
// it, -1 when it cannot start or the line is over 512 characters or empty.
// `showMode` is a window show mode, meaningless here.
int Executa(std::string_view commandLine, int showMode = 1);
// Starts the program with the parameters (split as above) in the program's
// folder and waits for it; nothing is reported when it cannot start.
void ExecAndWait(const std::string& programa, std::string_view parametros);

// Whether a running process has that executable name, letter case ignored
// and ".exe" optional on either side.
bool ProcessoEmExecucao(std::string_view executavel);
// Hands the memory the allocator keeps back to the system.
void LiberarMemoriaAplicacao();
// The host name (at most 15 characters) and the first Ethernet address
// ("00-1A-2B-3C-4D-5E", or "").
std::string GetComputerName();
std::string MacAddress();
// Whether a default route exists (IPv4 or IPv6).
bool IsConnectedInternet();
// The same over the given route tables (the kernel's /proc/net files).
bool IsConnectedInternetEm(const std::string& ipv4Routes, const std::string& ipv6Routes);

// Three characters from the date and time (day + month, year + hour +
// second x millisecond, minute, each mod 36 over "0..9_A..VXZW").
std::string CodigoUnico();
std::string CodigoUnicoEm(TDateTime momento);

// The picture drawn at the given size (kept proportions: the longer side
// fills its measure, top-left, the rest white) as JPEG bytes of quality 100.
// A missing or unreadable file shows the information box and gives
// nothing; so does a picture past the decoding limits. Sizes outside
// 1..10000 throw std::invalid_argument.
std::optional<std::string> ResizeImageFromFile(const std::string& fileName, int width, int height,
                                               bool manterProporcao);

// The key names of an ini file's section, in file order.
std::vector<std::string> RetornaStringFormatBoolean(const std::string& secao, const std::string& iniFile);

// Never written for this platform: show "implementar pegaSysDir" and give "".
std::string PegaSysDir();
std::string GetSystem32Dir();

}  // namespace vyn::util
