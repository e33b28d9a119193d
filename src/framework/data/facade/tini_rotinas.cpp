/*
 * Reads and writes single settings, in the table TINI through a VYNQuery or in an ini file on
 * disk, and appends audit lines to TLOG_SISTEMA. The database routines build a short-lived query
 * on the caller's connection and do nothing when it is null. The audit line takes the screen's
 * name from a callback shared by the whole process and guarded by a mutex; a host sets it through
 * SetTelaAtiva, and until then a fixed text is used.
 */
#include "framework/data/facade/tini_rotinas.h"

#include <mutex>
#include <stdexcept>

#include "core/datetime.h"
#include "core/inifile.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/dictionary/tini.h"
#include "framework/data/facade/vyn_query.h"
#include "framework/util/globais.h"

namespace vyn::data {
namespace {

std::mutex& TelaMutex() {
  static std::mutex m;
  return m;
}
std::function<std::string()>& TelaAtiva() {
  static std::function<std::string()> f;
  return f;
}

std::string NomeDaTela() {
  // The callback is copied under the lock and called after its release, so a slow one blocks
  // nobody and one that calls SetTelaAtiva does not deadlock.
  std::function<std::string()> f;
  {
    std::lock_guard lock(TelaMutex());
    f = TelaAtiva();
  }
  const std::string nome = f ? f() : std::string();
  return nome.empty() ? kTelaNaoIdentificada : nome;
}

std::string CaminhoIni(std::string_view arquivo, std::string_view pasta) {
  // C file functions stop at a NUL, so a name holding one would open a different path from the one
  // given.
  if (arquivo.find('\0') != std::string_view::npos || pasta.find('\0') != std::string_view::npos)
    throw std::invalid_argument("caminho inválido");
  std::string caminho(pasta);
  // "/etc/vyn" with "a.ini" gives "/etc/vyn/a.ini"; an empty pasta leaves arquivo as it is.
  if (!caminho.empty() && caminho.back() != '/' && !arquivo.empty() && arquivo.front() != '/') caminho += '/';
  return caminho + std::string(arquivo);
}

}  // namespace

void SetTelaAtiva(std::function<std::string()> telaAtiva) {
  std::lock_guard lock(TelaMutex());
  TelaAtiva() = std::move(telaAtiva);
}

void GravaTINI(std::string_view sessao, std::string_view chave, std::string_view valor, TJUVConnection* connection) {
  if (!connection) return;
  const TiniSql sql = TiniStatements(connection->Dialect());
  VYNQuery q(connection);
  q.Parameters() = TiniChave(sessao, chave);
  q.Parameters().Set("pVALOR", TiniValor(valor));
  q.SetSQL(sql.update);
  // Zero rows updated means the key is not stored yet, so the insert follows with the same
  // parameters.
  if (q.ExecSQL() != 0) return;
  q.SetSQL(sql.insert);
  q.ExecSQL();
}

std::string LeTINI(std::string_view sessao, std::string_view chave, std::string_view padrao,
                   TJUVConnection* connection) {
  if (!connection) return {};
  VYNQuery q(connection);
  q.SetSQL(TiniStatements(connection->Dialect()).select);
  q.Parameters() = TiniChave(sessao, chave);
  const MemTable& t = q.Open();
  const std::string valor = t.IsEmpty() ? std::string() : TiniTexto(t.Get(0, "VALOR"));
  return valor.empty() ? std::string(padrao) : valor;
}

void INIGravaString(std::string_view sessao, std::string_view chave, std::string_view valor,
                    std::string_view arquivo, std::string_view pasta) {
  IniFile ini(CaminhoIni(arquivo, pasta));
  ini.WriteString(sessao, chave, valor);
  ini.Save();
}

std::string INILeString(std::string_view sessao, std::string_view chave, std::string_view padrao,
                        std::string_view arquivo, std::string_view pasta) {
  const IniFile ini(CaminhoIni(arquivo, pasta));
  if (!ini.ValueExists(sessao, chave)) return std::string(padrao);
  return ini.ReadString(sessao, chave, padrao);
}

void GravaLogSistema(TJUVConnection* connection, std::string_view texto) {
  if (!connection) return;
  VYNQuery q(connection);
  // The audited text travels as a bound value, so this insert's own SQL never passes
  // VYNQuery::Auditavel and auditing does not call itself without end.
  q.SetSQL("INSERT INTO TLOG_SISTEMA (DATA, DESCRICAO) VALUES (:pData, :pDescricao)");
  q.ParamByName("pData", Value::FromDateTime(Now()));
  q.ParamByName("pDescricao", "usuario : " + util::Globais().XUsuario + " - Tela: " + NomeDaTela() + " - " +
                                  std::string(texto));
  q.ExecSQL();
}

}  // namespace vyn::data
