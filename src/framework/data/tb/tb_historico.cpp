// The change history of a record: written at once, or with the record's
// send when it has a change pending (a new record then has its number).
#include "core/datetime.h"
#include "framework/data/tb/tb.h"
#include "framework/util/globais.h"

namespace vyn::data {

// Records changes to a table's records in THISTORICO_ALTERACOES and deletes what was recorded for
// the current record. The insert is prepared in full at the call, apart from the record's key, and
// is then either executed immediately or queued in extras_ as a callback that gets the connection
// and the row. Insert and delete both address the record by the pair of TabelaSemDB and its
// primary key values as text, so a change to how that pair is formed has to reach both.
std::string SqlHistorico(const SqlDialect& d) {
  return "INSERT INTO THISTORICO_ALTERACOES  ( ID,    TABELA_LINK,    TABELA_INDICE_PRIMARIO,     COD_USUARIO,     "
         "NOME_USUARIO,     DATA_ALTERACAO,     ALTERACAO,    CAMPO_ALTERADO,     INFO_ANTERIOR,     INFO_NOVA,    "
         "OBS) VALUES    (:ID,    :TABELA_LINK,    :TABELA_INDICE_PRIMARIO,    :COD_USUARIO,    :NOME_USUARIO,    "
         ":DATA_ALTERACAO,    :ALTERACAO,    :CAMPO_ALTERADO,    " +
         d.TextToBinary(":INFO_ANTERIOR") + ",    " + d.TextToBinary(":INFO_NOVA") + ",    " + d.TextToBinary(":OBS") +
         ")";
}

void TTB::RegistraHistoricoAlteracao(const std::string& pAlteracao, const std::string& pCampoAlterado,
                                     const std::string& pInfoAnterior, const std::string& pInfoNova,
                                     const std::string& pObs) {
  EscolheConexao();
  if (connection_ == nullptr) throw DataSetError("Connection não definido para " + Name());
  Params p;
  p.Set("ID", Value(util::CodigoGUID()));
  p.Set("TABELA_LINK", Value(TabelaSemDB()));
  p.Set("COD_USUARIO", Value(int64_t{util::Globais().XCodUsuario}));
  p.Set("NOME_USUARIO", Value(util::Globais().XUsuario));
  p.Set("DATA_ALTERACAO", Value::FromDateTime(Now()));
  p.Set("ALTERACAO", Value(pAlteracao));
  p.Set("CAMPO_ALTERADO", Value(pCampoAlterado));
  p.Set("INFO_ANTERIOR", Value(pInfoAnterior));
  p.Set("INFO_NOVA", Value(pInfoNova));
  p.Set("OBS", Value(pObs));
  const std::string sql = SqlHistorico(connection_->Dialect());
  const bool editando = State() == DataSetState::dsEdit || State() == DataSetState::dsInsert;
  // An open edit or insert counts as pending, and so does a current row with an unsent change.
  // IsEmpty is tested before UpdateStatus, so no row state is asked of an empty set.
  const bool pendente = editando || (Active() && !IsEmpty() && UpdateStatus() != RowState::rsUnchanged);
  if (!pendente) {
    p.Set("TABELA_INDICE_PRIMARIO", Value(RetornaValoresIndicePrimario()));
    connection_->Link().Execute(sql, p);
    return;
  }
  // The callback keeps copies of the parameters and the statement, so later edits don't alter what
  // was registered, but it holds the table by pointer and must not outlive it. An open edit is
  // queued with row id 0 and the flag set; otherwise the current row's id is used.
  extras_.push_back({editando ? RowId{0} : CurrentRow(), editando, false, [this, p, sql](data::Connection& link, const MemTable::Row& row) {
                       // The key is taken from the row handed in, and added to a copy because the
                       // captured parameters are constant.
                       Params q = p;
                       q.Set("TABELA_INDICE_PRIMARIO", Value(ValoresChave(row)));
                       link.Execute(sql, q);
                     }});
}

void TTB::ApagaHistoricoAlteracao() {
  EscolheConexao();
  if (connection_ == nullptr) throw DataSetError("Connection não definido para " + Name());
  connection_->Link().Execute(kSqlApagaHistorico, {{"tabela_link", Value(TabelaSemDB())},
                                                   {"tabela_indice_primario", Value(RetornaValoresIndicePrimario())}});
}

}  // namespace vyn::data
