#pragma once
// The framework's settings routines: user settings in the table TINI (the
// statements VYNIni uses), one value of an ini file on disk, and the audit
// line in TLOG_SISTEMA.
#include <functional>
#include <string>
#include <string_view>

namespace vyn::data {

class TJUVConnection;

// Update, else insert; nothing without a connection. Database errors reach
// the caller.
void GravaTINI(std::string_view sessao, std::string_view chave, std::string_view valor, TJUVConnection* connection);
// The stored value; the default when the row is missing or the value empty;
// an empty text (not the default) without a connection.
std::string LeTINI(std::string_view sessao, std::string_view chave, std::string_view padrao,
                   TJUVConnection* connection);

// One key of the ini file `arquivo` in `pasta` (joined with "/"). A path
// holding a NUL character throws std::invalid_argument; file errors throw
// std::runtime_error.
void INIGravaString(std::string_view sessao, std::string_view chave, std::string_view valor,
                    std::string_view arquivo, std::string_view pasta);
std::string INILeString(std::string_view sessao, std::string_view chave, std::string_view padrao,
                        std::string_view arquivo, std::string_view pasta);

// Appends "usuario : " + user + " - Tela: " + the active screen + " - " +
// texto to TLOG_SISTEMA, with DATA the local time now. A text too long for
// DESCRICAO is the database's error. Nothing without a connection.
void GravaLogSistema(TJUVConnection* connection, std::string_view texto);

// The screen named when no form is active (always, in the server).
inline constexpr const char* kTelaNaoIdentificada = "Não foi possível identificar a tela";
// Who tells the name of the active form: a desktop host sets it; without it
// (or when it answers empty) no form is active.
void SetTelaAtiva(std::function<std::string()> telaAtiva);

}  // namespace vyn::data
