// Posting and deleting through the dataset wrapper: defaults of a new
// record, the checks before a post, details held while their master is
// edited, and the send that writes a record with its details, related
// deletes, operation log and history in one transaction.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/bl_funcoes.h"
#include "core/datetime.h"
#include "core/regional.h"
#include "core/register_log.h"
#include "framework/data/dictionary/precisao_sistema.h"
#include "framework/data/tb/tb.h"
#include "framework/data/facade/tini_rotinas.h"
#include "framework/util/globais.h"
#include "framework/util/notifier.h"

namespace vyn::data {

namespace {

// Zero decimals, the result for a type that is not one of the dictionary's float kinds, tells
// ArredondaCampos to leave the value as it is.
int CasasDoCampo(const TSatrib& a) {
  if (a.Precisao_decimal > 0) return a.Precisao_decimal;
  const auto tipo = TipoFloatDoDicionario(a.Tipo);
  return tipo ? CasasDecimaisSistema(*tipo) : 0;
}

// Sends in progress on this thread: a post inside one (a renumbering, a
// detail given its master's key) is carried by that send.
thread_local int enviosEmCurso = 0;

// Cuts a list at its semicolons and trims each piece, stopping once maximo pieces are held. Empty
// pieces are passed over, so "A;;B" gives A and B. Callers pair two such lists by position, and a
// skipped piece moves the later ones up.
std::vector<std::string> Lista(const std::string& texto, size_t maximo) {
  std::vector<std::string> partes;
  size_t inicio = 0;
  while (inicio < texto.size() && partes.size() < maximo) {
    const size_t fim = std::min(texto.find(';', inicio), texto.size());
    if (fim > inicio) partes.push_back(Trim(texto.substr(inicio, fim - inicio)));
    inicio = fim + 1;
  }
  return partes;
}

// The kind is judged by the column's name alone, in any letter case: "DATA" and "DT_INICIO" count
// as dates, "DATA_FIM" does not.
bool CampoData(const std::string& nome) {
  const std::string u = UpperCase(nome);
  return u == "DATA" || u.rfind("DT", 0) == 0;
}

// One above the text, counting in its own characters (digits, then letters).
std::string Seguinte(std::string s) {
  // Works from the right, with Z and z turning to 0 and carrying to the left: "A9" gives "AA",
  // "AZ" gives "B0", "ZZ" gives "100". Other characters stay in place and the carry passes over
  // them, so "A-Z" gives "B-0".
  for (size_t i = s.size(); i-- > 0;) {
    char& c = s[i];
    if (c == '9') { c = 'A'; return s; }
    if (c == 'Z') { c = '0'; continue; }
    if (c == 'z') { c = '0'; continue; }
    if ((c >= '0' && c < '9') || (c >= 'A' && c < 'Z') || (c >= 'a' && c < 'z')) { ++c; return s; }
  }
  return "1" + s;
}

}  // namespace

// The field of a numbered column ("auto" is known as "aut_").
Field* CampoNumerado(DataSet& tb, const std::string& coluna) {
  // Null for a blank column name as well as for a field that is absent; NumeraNovo and Renumera
  // test for it before they use the result.
  if (Trim(coluna).empty()) return nullptr;
  if (Field* f = tb.FindField(coluna)) return f;
  return SameText(coluna, "auto") ? tb.FindField("aut_") : nullptr;
}

// The PostgreSQL lock conflicts with itself, so a second writer of the log waits until the first
// one's transaction ends. Other dialects get an empty text, which LogVyn does not execute, because
// the insert itself carries their table lock.
std::string SqlTravaLogVyn(const SqlDialect& d) {
  return d.Kind() == DriverKind::kPG ? "lock table TLOG_VYN in share row exclusive mode" : "";
}

// The number is worked out inside the insert: a highest CODIGO of 41 gives 42. On an empty table
// max is null and coalesce makes the first CODIGO 0; the select still yields its one row because
// it is an aggregate without a group.
std::string SqlLogVyn(const SqlDialect& d) {
  return std::string("insert into TLOG_VYN (COD_EMPRESA, TABELA, USUARIO, CODIGO, CHAVE_PRIMARIA, DATA, OPERACAO, "
                     "HORA, LOG) select 1, :TABELA, :USUARIO, coalesce(max(CODIGO) + 1, 0), :CHAVE_PRIMARIA, :DATA, "
                     ":OPERACAO, :HORA, :LOG from TLOG_VYN") +
         (d.Kind() == DriverKind::kPG ? "" : " with (tablockx, holdlock)");
}

// ---- the screen's operations ----

void TTB::Novo() {
  // Controls are enabled again only if they were disabled here, so a caller that had already
  // disabled them finds them as it left them.
  const bool desabilitar = !ControlsDisabled();
  if (desabilitar) DisableControls();
  try {
    Append();
  } catch (...) {
    if (desabilitar) EnableControls();
    throw;
  }
  if (desabilitar) EnableControls();
}

void TTB::Novo(const std::string&) { Novo(); }

bool TTB::Editar(bool) {
  Edit();
  return false;
}

// A post can fail in three ways: by a DataSetAbort, by the flag DoBeforePost sets, or by the count
// of unsent changes DoAfterPost leaves. Both members are cleared first so that an earlier refusal
// is not read as this one's. Exceptions other than DataSetAbort go on to the caller.
bool TTB::Grava() {
  postAbortado_ = false;
  falhasEnvio_ = 0;
  try {
    Post();
  } catch (const DataSetAbort&) {
    return false;
  }
  return !postAbortado_ && falhasEnvio_ == 0 && State() == DataSetState::dsBrowse;
}

// The open edit is dropped first, then the changes posted but not yet sent. The lookup flag goes
// with them, or a later send would refresh lookups for a change that was cancelled.
bool TTB::Cancela() {
  Cancel();
  CancelUpdates();
  XAtualizaLookupFisico = false;
  return true;
}

// With pIgnoraMensagem neither the question nor the reason is asked. A message type other than the
// two confirmations leaves the answer at no, so nothing is deleted. True means that no send
// failed; with _AplicaUpdates off the delete is still pending at that point.
bool TTB::Apaga(const std::string& pMsg, TTipoMensagem tipo, bool pIgnoraMensagem) {
  XJutifica.clear();
  const std::string pergunta = Trim(pMsg).empty() ? std::string(kPerguntaApagar) : pMsg;
  if (IsEmpty()) {
    util::MsgInfo("Arquivo Vazio ! ", 396, 860);
    return false;
  }
  if (!pIgnoraMensagem) {
    bool sim = false;
    if (tipo == TTipoMensagem::tmsgConfirmacao) sim = util::MsgConfirmacao(pergunta, 396, 860);
    if (tipo == TTipoMensagem::tmsgConfirmacao2) sim = util::MsgConfirmacao2(pergunta, 396, 860);
    if (!sim) return false;
    // A blank reason is asked for again, while closing the prompt gives up the whole deletion
    // before a row is touched.
    while (_JustificaExclusao) {
      std::string motivo;
      if (!util::InputQuery("Justificar Exclusão", "Movivo:", motivo)) return false;
      if (!Trim(motivo).empty()) {
        XJutifica = motivo;
        break;
      }
    }
  }
  // DoAfterDelete sets this count only when it sends, so a value left by an earlier operation
  // would otherwise be returned as this one's.
  falhasEnvio_ = 0;
  Delete();
  return falhasEnvio_ == 0;
}

void TTB::DevolveApagados() {
  // The list is taken out of the member before the rows are restored. It was filled with the
  // record first and its related rows after it, so walking it backwards brings the related rows
  // back before the record.
  const std::vector<std::pair<TTB*, RowId>> devolver = std::move(apagadosJuntos_);
  apagadosJuntos_.clear();
  for (auto i = devolver.rbegin(); i != devolver.rend(); ++i)
    if (i->first->Active()) i->first->Revert(i->second);
}

// ---- new record and edit ----

void TTB::DoOnNewRecord() {
  // A negative position means the table has not been found in the dictionary yet, so the search is
  // repeated for each new record until it succeeds.
  if (posTabela_ < 0) posTabela_ = TJUVConnection::PosTabela(TabelaSemDB());
  const auto dic = XTabelasSistema();
  for (const CampoDicionario& c : dicionario_) {
    Field* f = FindField(c.nome);
    if (f == nullptr || f->Kind() != FieldKind::fkData || c.posTabela < 0 || c.posCampo < 0) continue;
    const TSatrib& a = dic->Tabelas()[c.posTabela].Campos[c.posCampo];
    if (!Trim(a.ValorPadrao).empty() && f->IsNull()) f->SetValue(Value(a.ValorPadrao));
    // The generated code replaces a default value set just above. If the draw does not sort above
    // the last code given, it is redrawn up to five times and then replaced by the successor of
    // the last: after "1F", a draw stuck at "1A" becomes "1G".
    if (c.tipoDicionario == "ftGUID") {
      std::string guid = util::CodigoGUID();
      for (int i = 0; i < 5 && !ultimoGuid_.empty() && guid <= ultimoGuid_; ++i) guid = util::CodigoGUID();
      if (!ultimoGuid_.empty() && guid <= ultimoGuid_) guid = Seguinte(ultimoGuid_);
      ultimoGuid_ = guid;
      f->SetValue(Value(guid));
    }
  }
  // Link fields are paired by position, up to 15, and the shorter list sets the limit: index
  // fields "A;B" against the master field "X" fill A alone.
  if (master_ && !MasterFields.empty()) {
    const std::vector<std::string> indice = Lista(IndexFieldNamesTB(), 15), mestre = Lista(MasterFields, 15);
    for (size_t i = 0; i < indice.size() && i < mestre.size(); ++i) {
      try {
        Field& f = FieldByName(indice[i]);
        // A master still being inserted may have no final key, so the detail gets a placeholder,
        // "0" or the present moment. GravaFilhos puts the real values in when the master is
        // posted. The company is known already and is copied at once, from the master's
        // cod_empresa or else its codigo.
        if (master_->State() == DataSetState::dsInsert) {
          f.SetValue(CampoData(indice[i]) ? Value::FromDateTime(Now()) : Value("0"));
          if (UpperCase(indice[i]) == "COD_EMPRESA") {
            const Field* e = master_->FindField("cod_empresa");
            f.SetValue((e ? *e : master_->FieldByName("codigo")).AsValue());
          }
        } else if (master_->Active()) {
          // The master's key is settled here. Dates are passed as date values and the rest as
          // text.
          const Field& m = master_->FieldByName(mestre[i]);
          f.SetValue(CampoData(mestre[i]) ? Value::FromDateTime(m.AsDateTime()) : Value(m.AsString()));
        }
      } catch (const std::exception& e) {
        // The failure is shown and the next link field is tried, so the new record stays open even
        // if one field could not be filled.
        util::MsgInfo(e.what(), 396, 860);
      }
    }
  }
  // The base step comes after the defaults and link values, so it finds the fields filled.
  DataSet::DoOnNewRecord();
  ComecaEdicaoFilhos();
}

void TTB::DoBeforeEdit() {
  DataSet::DoBeforeEdit();
  ComecaEdicaoFilhos();
}

// Turns off each detail's own sending while the master is edited, so that its posts stay in memory
// and go with the master. The early return matters: a second pass would save the value already
// turned off, and TerminaEdicaoFilhos would then restore false for good.
void TTB::ComecaEdicaoFilhos() {
  if (editandoFilhos_ || _DesabilitaRelacionamento) return;
  for (TTabelaRelaciona& r : relacionadas_)
    if (r.Tabela && !r.Tabela->MasterFields.empty()) {
      r.XAplicaUpdates = r.Tabela->_AplicaUpdates;
      r.Tabela->_AplicaUpdates = false;
    }
  editandoFilhos_ = true;
}

// Gives each detail back the sending mode saved by ComecaEdicaoFilhos. Both the post and the
// cancel of the master end here; a second call does nothing.
void TTB::TerminaEdicaoFilhos() {
  if (!editandoFilhos_) return;
  for (TTabelaRelaciona& r : relacionadas_)
    if (r.Tabela && !r.Tabela->MasterFields.empty()) r.Tabela->_AplicaUpdates = r.XAplicaUpdates;
  editandoFilhos_ = false;
}

// ---- post ----

void TTB::DoBeforePost() {
  // The steps run in a fixed order: checks come before numbering, so a blank required field costs
  // no number, and the details come last, since they copy the key NumeraNovo has just set. On a
  // failure the details stay held, because the record is still being edited.
  const bool ignorava = _IgnoraCalcFields;
  _IgnoraCalcFields = true;
  try {
    VerificaObrigatorios();
    ArredondaCampos();
    if (State() == DataSetState::dsInsert) NumeraNovo();
    DataSet::DoBeforePost();
    // An edit that gives a new value to a field other tables look up marks the lookups for
    // refreshing, which Envia does once the send has succeeded.
    if (State() == DataSetState::dsEdit && connection_)
      for (const auto& [tabela, campo] : connection_->CamposLookupGeral)
        if (SameText(tabela, TabelaSemDB()))
          if (const Field* f = FindField(campo); f && f->NewValue()) XAtualizaLookupFisico = true;
    GravaFilhos();
  } catch (...) {
    _IgnoraCalcFields = ignorava;
    postAbortado_ = true;
    throw;
  }
  _IgnoraCalcFields = ignorava;
  TerminaEdicaoFilhos();
}

void TTB::VerificaObrigatorios() {
  if (!_VerificaSeCamposObrigatorios || posTabela_ < 0) return;
  const auto dic = XTabelasSistema();
  for (const CampoDicionario& c : dicionario_) {
    if (c.posTabela < 0 || c.posCampo < 0) continue;
    const TSatrib& a = dic->Tabelas()[c.posTabela].Campos[c.posCampo];
    // The numbered columns are exempt because NumeraNovo fills them after this check.
    if (!a.Obrigatorio || SameText(c.coluna, AutoIncremento) || SameText(c.coluna, _AutoInc)) continue;
    const Field* f = FindField(c.nome);
    // Text made only of blanks counts as empty. The first such field stops the post: the user is
    // told here, and the abort becomes a plain false in Grava.
    if (f == nullptr || (!f->IsNull() && !Trim(f->AsString()).empty())) continue;
    util::MsgInfo(" O campo \"" + a.Descricao + "\" não pode estar vazio", 396, 860);
    throw DataSetAbort();
  }
}

// The field's own decimals when set, else the company's for its float kind.
void TTB::ArredondaCampos() {
  const auto dic = XTabelasSistema();
  for (const CampoDicionario& c : dicionario_) {
    if (c.posTabela < 0 || c.posCampo < 0) continue;
    const int casas = CasasDoCampo(dic->Tabelas()[c.posTabela].Campos[c.posCampo]);
    Field* f = FindField(c.nome);
    if (casas <= 0 || f == nullptr || f->IsNull() || f->Kind() != FieldKind::fkData) continue;
    if (!IsDecimalType(f->DataType()) && f->DataType() != FieldType::dtDouble) continue;
    const double v = f->AsFloat(), r = UBLFuncoes::ArredondaCurr(casas, v);
    // A value that already has the right number of decimals is not written again.
    if (r != v) f->SetValue(Value(r));
  }
}

// A record given its number by the caller draws none (a drawn number that
// is not used is a gap).
void TTB::NumeraNovo() {
  Field* f = CampoNumerado(*this, AutoIncremento);
  // A result of zero or less means no number was drawn, and the field stays null.
  if (f && f->IsNull())
    if (const int n = Incremento(); n > 0) f->SetValue(Value(int64_t{n}));
  // When both settings name the same column, a second draw would replace the number just given and
  // leave it as a gap.
  if (SameText(Trim(_AutoInc), Trim(AutoIncremento))) return;
  if (Field* g = CampoNumerado(*this, _AutoInc))
    if (const int n = AutoInc(); n > 0) g->SetValue(Value(int64_t{n}));
}

// An open detail row is posted first. For a new master the detail rows are then rewritten with its
// final key; for an edited one that part is skipped.
void TTB::GravaFilhos() {
  if (_DesabilitaRelacionamento) return;
  const bool inserindo = State() == DataSetState::dsInsert;
  for (const TTabelaRelaciona& r : relacionadas_) {
    TTB* d = r.Tabela;
    if (d == nullptr || d->MasterFields.empty() || !d->Active()) continue;
    if (d->State() == DataSetState::dsEdit || d->State() == DataSetState::dsInsert) d->Post();
    // A detail still open after its Post was refused without an exception; throwing here keeps the
    // master from being posted without it.
    if (d->State() == DataSetState::dsEdit || d->State() == DataSetState::dsInsert)
      throw DataSetError("Erro ao gravar tabela filho \rTabela: " + d->TableName() + "\r" + "TB: " + d->Name());
    if (!inserindo) continue;
    const std::vector<std::string> indice = Lista(d->IndexFieldNamesTB(), 15), mestre = Lista(d->MasterFields, 15);
    ++enviosEmCurso;  // the detail rows go with this record's send
    try {
      std::vector<RowId> linhas;  // taken first: a row moves in the order once changed
      // Walks from the last row to the first. Rows remain after the first is reached, so IsEmpty
      // never ends this loop; the test for the beginning does.
      for (d->Last(); !d->IsEmpty(); d->Prior()) {
        linhas.push_back(d->CurrentRow());
        if (d->Bof() || d->RecNo() == 0) break;
      }
      for (const RowId l : linhas) {
        d->GotoBookmark(l);
        d->Edit();
        // This replaces the placeholder from DoOnNewRecord: a detail holding 0 takes 57 once the
        // master has been numbered 57.
        for (size_t i = 0; i < indice.size() && i < mestre.size(); ++i)
          d->FieldByName(indice[i]).SetValue(Value(FieldByName(mestre[i]).AsString()));
        d->Post();
      }
    } catch (...) {
      // The count must come down on both ways out. Left raised, it would keep later posts and
      // deletes on this thread from being sent.
      --enviosEmCurso;
      throw;
    }
    --enviosEmCurso;
  }
}

void TTB::DoAfterPost() {
  DataSet::DoAfterPost();
  // Extras marked doPost were waiting for this post. They are tied to the row now, since
  // EnviaExtras passes over those still marked.
  for (Extra& e : extras_)
    if (e.doPost) e.row = CurrentRow(), e.doPost = false;
  // Nothing is sent for a held detail or for a post made inside a larger operation; those changes
  // stay pending for the send that carries them.
  if (_AplicaUpdates && enviosEmCurso == 0 && ChangeCount() > 0) {
    // Cleared so that VoltaAEditar reads the refusal of this send and not an older one.
    recusa_ = {};
    falhasEnvio_ = ApplyUpdates();
    // Told already; what posted it (a move, a close) stops there.
    if (falhasEnvio_ > 0 && VoltaAEditar()) throw DataSetAbort();
  }
  DoAfterScroll();
}

// Left posted, the refused values would show as saved and go with the next
// send; in edit they wait for the correction, a cancel or the question on
// closing.
bool TTB::VoltaAEditar() {
  const RowId linha = recusa_.linha;
  // Only a refusal of the row now current can be reopened. In other cases, such as a refused
  // detail row, DoAfterPost carries on without an abort.
  if (linha == 0 || linha != CurrentRow() || State() != DataSetState::dsBrowse) return false;
  const bool novo = UpdateStatus() == RowState::rsInserted;
  // The typed values are copied before Revert takes them away. Whether the row is new is also read
  // beforehand, as a reverted insert has to be appended afresh and not edited.
  std::vector<std::pair<Field*, Value>> digitados;
  for (size_t i = 0; i < FieldCount(); ++i)
    if (Field& f = FieldAt(i); f.Kind() == FieldKind::fkData) digitados.emplace_back(&f, f.AsValue());
  Revert(linha);
  if (novo)
    Append();
  else
    Edit();
  // For a new record, Append has just filled in defaults and a fresh code; the values typed before
  // overwrite them where they differ. The number drawn earlier returns too, so NumeraNovo finds
  // the field filled and draws no other.
  for (auto& [f, v] : digitados)
    if (!f->readOnly && !(f->AsValue() == v)) f->SetValue(v);
  return true;
}

void TTB::DoAfterCancel() {
  DataSet::DoAfterCancel();
  // Only the extras still waiting for a post go; those already tied to a posted row stay for its
  // send.
  extras_.erase(std::remove_if(extras_.begin(), extras_.end(), [](const Extra& e) { return e.doPost; }),
                extras_.end());
  if (!_DesabilitaRelacionamento)
    for (const TTabelaRelaciona& r : relacionadas_)
      if (r.Tabela && !r.Tabela->MasterFields.empty()) r.Tabela->CancelUpdates();
  TerminaEdicaoFilhos();
}

// ---- delete ----

void TTB::DoBeforeDelete() {
  DataSet::DoBeforeDelete();
  posicaoDataChange_ = -1;
  const RowId linha = CurrentRow();  // a delete undone and made again writes its log once
  extras_.erase(std::remove_if(extras_.begin(), extras_.end(),
                               [&](const Extra& e) { return e.doDelete && e.row == linha; }),
                extras_.end());
  devolucoes_.erase(std::remove_if(devolucoes_.begin(), devolucoes_.end(),
                                   [&](const auto& d) { return d.first == linha; }),
                    devolucoes_.end());
  // Queued before the row goes, while its fields and key can still be read. It is written only if
  // the row is sent as a delete.
  LogVyn("APAGAR");
  if (SameText(TabelaSemDB(), "TSOL_MAX_OS")) {
    const std::string texto = "TB (" + Name() + ") : " + RetornaValoresIndicePrimario();
    TJUVConnection* c = connection_;
    extras_.push_back({CurrentRow(), false, true,
                       [c, texto](data::Connection&, const MemTable::Row&) { GravaLogSistema(c, texto); }});
  }
  // The number is only noted here. DevolveIncrementos acts on it during the send, and only if no
  // detail rows still point at the record.
  if (const auto devolucao = DevolucaoIncremento()) devolucoes_.emplace_back(CurrentRow(), *devolucao);
  // Starts the list that DevolveApagados undoes. A delete nested in another one must not start its
  // own.
  if (enviosEmCurso == 0) apagadosJuntos_ = {{this, CurrentRow()}};  // a delete of its own, not a detail's row
  if (!_DesabilitaRelacionamento)
    for (const TTabelaRelaciona& r : relacionadas_)
      if (r.Tabela && r.Tabela != this && !r.Tabela->MasterFields.empty() && r.Tabela->Active())
        ApagaLinhasDoDetalhe(*r.Tabela);
  for (TTB* r : _XTabelaRelacionada) {
    if (r == nullptr || r == this || !r->Active()) continue;
    // Unlike ApagaLinhasDoDetalhe, this compares no link fields: whatever rows the related table
    // holds open are deleted, so it must already be limited to this record's rows.
    r->DisableControls();
    ++enviosEmCurso;  // deleted with this record, in its send
    try {
      while (!r->IsEmpty()) {
        // The row is noted before the delete, because afterwards the cursor stands elsewhere.
        apagadosJuntos_.emplace_back(r, r->CurrentRow());
        r->Delete();
      }
    } catch (...) {
      --enviosEmCurso;
      r->EnableControls();
      throw;
    }
    --enviosEmCurso;
    r->EnableControls();
  }
}

// Only the rows whose link fields hold this record's values: a detail
// holding changes not sent may still list another record's rows.
void TTB::ApagaLinhasDoDetalhe(TTB& d) {
  const std::vector<std::string> indice = Lista(d.IndexFieldNamesTB(), 15), mestre = Lista(d.MasterFields, 15);
  // Without link fields there would be nothing to compare, and each row would pass as belonging to
  // this record.
  if (indice.empty() || mestre.empty()) return;
  if (d.State() == DataSetState::dsEdit || d.State() == DataSetState::dsInsert) d.Cancel();
  d.DisableControls();
  ++enviosEmCurso;  // deleted with this record, in its send
  try {
    // The rows are gathered before the first is deleted, as deleting during the walk would move
    // the cursor under it.
    std::vector<RowId> linhas;
    for (d.First(); !d.IsEmpty() && !d.Eof(); d.Next()) {
      bool deste = true;
      for (size_t i = 0; deste && i < indice.size() && i < mestre.size(); ++i)
        deste = d.FieldByName(indice[i]).AsString() == FieldByName(mestre[i]).AsString();
      if (deste) linhas.push_back(d.CurrentRow());
    }
    for (const RowId l : linhas) {
      d.GotoBookmark(l);
      apagadosJuntos_.emplace_back(&d, l);
      d.Delete();
    }
  } catch (...) {
    --enviosEmCurso;
    d.EnableControls();
    throw;
  }
  --enviosEmCurso;
  d.EnableControls();
}

// Asks the database whether detail rows still carry the deleted record's key, using the values it
// had when read. When a link field is not a stored column the question cannot be put, and the
// answer is true, so the number is left as a gap.
bool TTB::DetalhesApontam(data::Connection& link, const MemTable::Row& original) const {
  const SqlDialect& dialeto = link.Dialect();
  for (const TTabelaRelaciona& r : relacionadas_) {
    const TTB* d = r.Tabela;
    if (d == nullptr || d == this || d->MasterFields.empty() || d->TabelaSemDB().empty()) continue;
    const std::vector<std::string> indice = Lista(d->IndexFieldNamesTB(), 15), mestre = Lista(d->MasterFields, 15);
    std::string sql = "select count(*) from " + NomeSql(dialeto, d->TabelaSemDB());
    Params p;
    for (size_t i = 0; i < indice.size() && i < mestre.size(); ++i) {
      const Field* m = FindField(mestre[i]);
      if (m == nullptr || m->Kind() != FieldKind::fkData || m->ColumnIndex() >= original.size()) return true;
      const std::string nome = "pD" + std::to_string(i);
      sql += (i ? " and " : " where ") + NomeSql(dialeto, indice[i]) + " = :" + nome;
      p.Set(nome, original[m->ColumnIndex()]);
    }
    if (link.QueryValue(sql, p).AsInteger() > 0) return true;
  }
  return false;
}

void TTB::DoAfterDelete() {
  // Deletes made on behalf of another record are left to that record's send. The count is what
  // Apaga returns its result from.
  if (_AplicaUpdates && enviosEmCurso == 0) falhasEnvio_ = ApplyUpdates();
  DataSet::DoAfterDelete();
  posicaoDataChange_ = -1;
}

// The operation log: written with the record's change, CODIGO the next one
// with other writers of the log held off until the commit.
void TTB::LogVyn(const std::string& operacao) {
  if (util::Globais().XIgnoraLogVYN) return;
  std::string linhas;
  for (const std::string& nome : camposLog_) {
    const Field* f = FindField(nome);
    if (f == nullptr) continue;
    const std::optional<Value> novo = f->NewValue();
    if (!novo) continue;
    linhas += (linhas.empty() ? "" : "\r\n") + f->DisplayLabel() + ": De " + novo->AsString() + "  Para (" +
              f->OldValue().AsString() + ")";
  }
  // With no logged field holding a new value, no log row is queued.
  if (linhas.empty()) return;
  Params p;
  p.Set("TABELA", Value(TabelaSemDB().empty() ? std::string("UTILITARIO_VYN") : TabelaSemDB()));
  p.Set("USUARIO", Value(util::Globais().XUsuario.empty() ? std::string("UTILITARIO_VYN") : util::Globais().XUsuario));
  p.Set("CHAVE_PRIMARIA", Value(RetornaValoresIndicePrimario()));
  p.Set("OPERACAO", Value(operacao));
  p.Set("LOG", Value(linhas));
  // Runs later, inside the send, so it holds its own copy of the parameters and works on a further
  // copy, which lets a repeated send run it again. Date and time are those of the writing: floor
  // drops the time, so 45000.75 gives 45000 for DATA. The lock comes before the insert that reads
  // the highest CODIGO.
  extras_.push_back({CurrentRow(), false, operacao == "APAGAR", [p](data::Connection& link, const MemTable::Row&) {
                       Params q = p;
                       const TDateTime agora = Now();
                       q.Set("DATA", Value::FromDateTime(std::floor(agora)));
                       q.Set("HORA", Value::FromDateTime(agora));
                       if (const std::string trava = SqlTravaLogVyn(link.Dialect()); !trava.empty())
                         link.Execute(trava);
                       link.Execute(SqlLogVyn(link.Dialect()), q);
                     }});
}

// The primary-key values of a row as the send holds it (a new record's
// number is known only then).
std::string TTB::ValoresChave(const MemTable::Row& row) const {
  std::string valores;
  const std::string lista = IndicePrimario();
  size_t inicio = 0;
  // A flag and not a test for empty text, so that an empty first value keeps its place: an empty
  // value and 5 give ";5".
  bool primeiro = true;
  while (inicio < lista.size()) {
    const size_t fim = std::min(lista.find(';', inicio), lista.size());
    const Field* f = FindField(Trim(lista.substr(inicio, fim - inicio)));
    inicio = fim + 1;
    // Fields that are absent, not stored, or beyond the row's columns are left out together with
    // their separator.
    if (f == nullptr || f->Kind() != FieldKind::fkData || f->ColumnIndex() >= row.size()) continue;
    valores += (primeiro ? "" : ";") + row[f->ColumnIndex()].AsString();
    primeiro = false;
  }
  return valores;
}

}  // namespace vyn::data
