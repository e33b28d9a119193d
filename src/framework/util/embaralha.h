#pragma once
// Scrambling of the user name and password the connection aliases keep in
// their ini file. It only keeps the password from being read at a glance:
// the program reverses it with the installation's key, so anyone holding the
// key (or this code) can too. It is obfuscation, not encryption.
//
// Texts are UTF-8 on the way in and out; the scrambling works on their
// Windows-1252 bytes, so a character outside that code page becomes "?".
#include <string>
#include <string_view>

namespace vyn::util {

// The key's length: 50 letters A-Z, a-z.
inline constexpr size_t kTamanhoChaveEmbaralhamento = 50;
// The longest text cripto_e and cripto_d take, in 8-bit characters.
inline constexpr size_t kMaxTextoEmbaralhado = 255;

// The built-in key, used until the installation sets its own.
std::string_view ChaveEmbaralhamentoPadrao();
// The key every scrambling uses from now on (the "[Framework]
// ChaveEmbaralhamento" setting). Throws std::invalid_argument unless it is
// 50 letters; an empty text puts the built-in key back.
void SetChaveEmbaralhamento(std::string_view chave);
std::string ChaveEmbaralhamento();

// Each printable character (codes 33-126) rotated within that range by the
// key letter of its position, the key cycling; other bytes kept. Same
// length. Throws std::invalid_argument over 255 characters (never cuts).
std::string cripto_e(std::string_view texto);
std::string cripto_d(std::string_view texto);

// Base64 of each, scrambled, then interleaved: odd positions the user name,
// even ones the password, the shorter padded with blanks.
std::string CriptografaSenhaConnection(std::string_view usuario, std::string_view senha);
// The password half of a stored text.
std::string DescriptografaSenhaConnection(std::string_view texto);

}  // namespace vyn::util
