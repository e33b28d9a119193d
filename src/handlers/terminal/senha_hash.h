#pragma once
// Employee passwords as stored in TFUNCION.SENHA: a salted, self-describing
// hash (yescrypt unless the system's default differs), never the text.
#include <optional>
#include <string>
#include <string_view>

namespace vyn::terminal {

// A new hash of the password with a fresh salt; nothing when the scheme
// refuses it (for instance a password longer than it accepts).
std::optional<std::string> GerarHashSenha(std::string_view senha);

// Whether the password matches a stored hash of any scheme the system's
// crypt knows. A value in no recognised form never matches; it is never
// compared with the password itself.
bool SenhaConfere(std::string_view senha, std::string_view armazenado);

}  // namespace vyn::terminal
