// The wrapper's send: a record and what belongs to it in one transaction,
// master first, details under its final key, related deletes with its
// delete, then its log and history rows. A duplicate key renumbers a record
// with a numbered field and the whole send is tried again.
#include <algorithm>
#include <cstdlib>

#include "core/regional.h"
#include "core/register_log.h"
#include "framework/data/dictionary/incremento.h"
#include "framework/data/tb/resolver.h"
#include "framework/data/tb/tb.h"
#include "framework/data/connection/transacao.h"
#include "framework/util/notifier.h"

namespace vyn::data {

namespace {

thread_local int profundidade = 0;

bool Duplicada(const DatabaseError& e) {
  const std::string u = UpperCase(e.what());
  return e.SqlState() == "23505" || u.find("PRIMARY") != std::string::npos ||
         u.find("KEY VIOLATION") != std::string::npos;
}

}  // namespace

void TTB::ColetaEnvio(std::vector<Parte>& partes, bool) {
  if (std::any_of(partes.begin(), partes.end(), [this](const Parte& p) { return p.tb == this; })) return;
  Parte proprias{this, {}}, apagadas{this, {}};
  for (RowChange& c : Changes())
    (c.state == RowState::rsDeleted ? apagadas : proprias).changes.push_back(std::move(c));
  partes.push_back(std::move(proprias));
  if (!_DesabilitaRelacionamento)
    for (const TTabelaRelaciona& r : relacionadas_)
      if (r.Tabela && r.Tabela->Active()) r.Tabela->ColetaEnvio(partes, false);
  for (TTB* r : _XTabelaRelacionada)
    if (r && r != this && r->Active()) r->ColetaEnvio(partes, false);
  partes.push_back(std::move(apagadas));
}

int TTB::ApplyUpdates() {
  EscolheConexao();
  if (connection_ == nullptr) throw DataSetError("Connection não definido para " + Name());
  ++profundidade;
  try {
    const int falhas = Envia();
    --profundidade;
    return falhas;
  } catch (...) {
    --profundidade;
    XAtualizaLookupFisico = false;
    throw;
  }
}

int TTB::Envia() {
  for (int tentativa = 0;; ++tentativa) {
    std::vector<Parte> partes;
    ColetaEnvio(partes, false);
    size_t total = 0;
    for (const Parte& p : partes) total += p.changes.size();
    if (total == 0) return 0;
    TTB* falhou = nullptr;
    RowId linha = 0;
    std::string erro;
    bool duplicada = false;
    if (EnviaPartes(partes, falhou, linha, erro, duplicada)) break;
    emTransacao_ = false;
    bool repete = false;
    if (tentativa < kMaxRenumeracoes) {
      if (duplicada && !Trim(falhou->AutoIncremento).empty()) {
        repete = falhou->Renumera(linha);
      } else if (falhou->OnReconcileError && linha != 0) {
        ReconcileError e{linha, falhou->BookmarkValid(linha) ? falhou->UpdateStatus() : RowState::rsDeleted, erro, {}, 0};
        if (falhou->BookmarkValid(linha)) falhou->GotoBookmark(linha);
        const ReconcileAction a = falhou->OnReconcileError(*falhou, e);
        if (a == ReconcileAction::raCancel) falhou->Revert(linha);
        repete = a == ReconcileAction::raCorrect || a == ReconcileAction::raCancel;
      } else {
        util::MsgErro(falhou->TextoDaRecusa(linha, erro, falhou->recusa_.sqlState), "Erro", 385, 860);
      }
    }
    if (!repete) {
      RegisterLog::Log("TB (" + Name() + "): " + std::to_string(total) + " alteração(ões) pendente(s): " + erro,
                       LogColor::clRed);
      XAtualizaLookupFisico = false;
      return static_cast<int>(total);
    }
  }
  if (XAtualizaLookupFisico && !_IgnoraAtualizacaoLookupFisico) {
    util::Mensagem("Atualizando campos relacionados (lookup). Aguarde", 0, 0);
    try {
      AtualizaLookupFisicoRegistroPosicionado();
    } catch (...) {
      util::FechaMensagem();
      XAtualizaLookupFisico = false;
      throw;
    }
    util::FechaMensagem();
  }
  XAtualizaLookupFisico = false;
  return 0;
}

// True when everything was written and committed (or, inside the caller's
// transaction, kept); else nothing of it stays and the failing record is named.
bool TTB::EnviaPartes(std::vector<Parte>& partes, TTB*& falhou, RowId& linha, std::string& erro, bool& duplicada) {
  data::Connection& link = connection_->Link();
  // Inside the caller's transaction a failure undoes only what was sent here.
  Transacao transacao(link, Transacao::Modo::kSavepointSeAberta, Transacao::Inicio::kComLeitura);
  try {
    for (Parte& p : partes) {
      Resolver r(link, p.tb->TabelaSemDB());
      if (p.tb->FindField("aut_")) r.SetColuna("aut_", "auto");
      for (const RowChange& c : p.changes) {
        falhou = p.tb, linha = c.id;
        const Resolver::Comando cmd = r.Monta(*p.tb, c);
        if (!cmd.sql.empty()) {
          const int64_t n = link.Execute(cmd.sql, cmd.params);
          if (n != 1) throw DatabaseError(n == 0 ? "Record not found or changed by another user"
                                                 : "Too many records affected: the key does not locate one row");
        }
        p.tb->EnviaExtras(link, p, c);
      }
    }
    falhou = nullptr, linha = 0;
    for (Parte& p : partes) p.tb->EnviaExtras(link, p, RowChange{});
    // A number given back inside the caller's transaction could be drawn by
    // another client before that transaction ends: left as a gap.
    if (transacao.Propria())
      for (Parte& p : partes) p.tb->DevolveIncrementos(link, p.changes);
    transacao.Commit();
  } catch (const DatabaseError& e) {
    if (e.ConnectionLost()) throw;
    erro = e.what();
    duplicada = Duplicada(e);
    transacao.Desfaz();
    if (falhou == nullptr) falhou = this;
    falhou->recusa_ = {linha, e.SqlState()};
    return false;
  }
  for (Parte& p : partes) {
    for (const RowChange& c : p.changes) p.tb->MergeRecord(c.id);
    auto& ex = p.tb->extras_;
    ex.erase(std::remove_if(ex.begin(), ex.end(),
                            [&](const Extra& e) {
                              return !e.doPost && (e.row == 0 || std::any_of(p.changes.begin(), p.changes.end(),
                                                                              [&](const RowChange& c) { return c.id == e.row; }));
                            }),
             ex.end());
    auto& dv = p.tb->devolucoes_;
    dv.erase(std::remove_if(dv.begin(), dv.end(),
                            [&](const auto& d) {
                              return std::any_of(p.changes.begin(), p.changes.end(),
                                                 [&](const RowChange& c) { return c.id == d.first; });
                            }),
             dv.end());
  }
  return true;
}

// The extras of one sent record (row 0: those tied to none).
void TTB::EnviaExtras(data::Connection& link, const Parte& parte, const RowChange& change) {
  if (parte.tb != this) return;
  for (const Extra& e : extras_) {
    if (e.doPost || e.row != change.id || (e.doDelete && change.state != RowState::rsDeleted)) continue;
    e.escreve(link, change.state == RowState::rsDeleted ? change.original : change.current);
  }
}

// The record takes the next free number of its numbered field; its details
// follow it. False when the record is no longer there.
bool TTB::Renumera(RowId linha) {
  if (!BookmarkValid(linha)) return false;
  executandoReconcile_ = true;
  GotoBookmark(linha);
  Field* numerado = CampoNumerado(*this, AutoIncremento);
  if (numerado == nullptr) return false;
  Field& campo = *numerado;
  const Value antigo = campo.AsValue();
  const int64_t novo = NumeroLivre(AutoIncremento);  // raises DepoisIncremento
  struct Guarda {
    TTB& tb;
    ~Guarda() { tb.executandoReconcile_ = false; }
  } guarda{*this};
  const bool aplica = _AplicaUpdates;
  _AplicaUpdates = false;  // resent by the caller's loop, details with it
  try {
    Edit();
    campo.SetValue(Value(novo));
    Post();
  } catch (...) {
    _AplicaUpdates = aplica;
    throw;
  }
  _AplicaUpdates = aplica;
  for (const TTabelaRelaciona& r : relacionadas_) {
    TTB* d = r.Tabela;
    if (d == nullptr || !d->Active() || d->MasterFields.empty()) continue;
    const std::string mestres = d->MasterFields, indice = d->IndexFieldNamesTB();
    size_t im = 0, ii = 0;
    while (im <= mestres.size() && ii <= indice.size()) {
      const size_t fm = std::min(mestres.find(';', im), mestres.size()), fi = std::min(indice.find(';', ii), indice.size());
      if (SameText(Trim(mestres.substr(im, fm - im)), AutoIncremento)) {
        const std::string filho = Trim(indice.substr(ii, fi - ii));
        const bool ap = d->_AplicaUpdates;
        d->_AplicaUpdates = false;
        std::vector<RowId> linhas;  // taken first: a row moves in the order once changed
        for (d->First(); !d->Eof(); d->Next())
          if (d->FieldByName(filho).AsValue() == antigo) linhas.push_back(d->CurrentRow());
        for (const RowId l : linhas) {
          d->GotoBookmark(l);
          d->Edit();
          d->FieldByName(filho).SetValue(Value(novo));
          d->Post();
        }
        d->_AplicaUpdates = ap;
      }
      im = fm + 1, ii = fi + 1;
    }
  }
  emTransacao_ = true;
  return true;
}

// The counter raised to at least the table's maximum within the record's
// company or master (values bound), then drawn: the maximum + 1 when it
// lagged, never a number another client holds. A table without a counter
// row of its own (no company column) takes the maximum + 1.
int64_t TTB::NumeroLivre(const std::string& campo) {
  data::Connection& link = connection_->Link();
  const SqlDialect& d = link.Dialect();
  std::string sql = "select max(" + NomeSql(d, campo) + ") as maximo from " + NomeSql(d, TabelaSemDB());
  Params p;
  if (_IngoraRelacionamentoIncremento || !master_ || MasterFields.empty()) {
    if (TemCampoEmpresa()) {
      sql += " where " + NomeCampoCodEmpresa() + " = :cod_empresa";
      p.Set("cod_empresa", Value(int64_t{EmpresaIncremento()}));
    }
  } else {
    const std::string mestres = MasterFields, indice = IndexFieldNamesTB();
    size_t im = 0, ii = 0;
    int n = 0;
    while (im < mestres.size() && ii < indice.size()) {
      const size_t fm = std::min(mestres.find(';', im), mestres.size()), fi = std::min(indice.find(';', ii), indice.size());
      const std::string filho = Trim(indice.substr(ii, fi - ii));
      sql += (n ? " and " : " where ") + NomeSql(d, filho) + " = :pM" + std::to_string(n);
      p.Set("pM" + std::to_string(n), master_->FieldByName(Trim(mestres.substr(im, fm - im))).AsValue());
      ++n, im = fm + 1, ii = fi + 1;
    }
  }
  const MemTable t = link.Query(sql, p);
  const Value m = t.RowCount() ? t.Get(0, 0) : Value();
  const int64_t maximo = m.IsNull() ? 0 : m.AsInteger();
  if (TemCampoEmpresa()) {
    ElevaContador(ConexaoIncremento(), EmpresaIncremento(), ChaveIncremento(), maximo);
    if (const int n = Incremento(); n > 0) return n;
  }
  if (DepoisIncremento) DepoisIncremento(static_cast<int>(maximo + 1));
  return maximo + 1;
}

// Compare and set: only a counter still at the deleted number moves back.
void TTB::DevolveIncrementos(data::Connection& link, const std::vector<RowChange>& changes) {
  for (const auto& devolucao : devolucoes_) {
    const RowId row = devolucao.first;
    const TDevolucaoIncremento& d = devolucao.second;
    const auto apagado = std::find_if(changes.begin(), changes.end(), [&](const RowChange& c) {
      return c.id == row && c.state == RowState::rsDeleted;
    });
    // A number rows still point at is never drawn again: left as a gap.
    if (apagado != changes.end() && !DetalhesApontam(link, apagado->original))
      DevolveNumero(link, d.empresa, d.tabela, d.numero);
  }
}

// ---- a refusal told ------------------------------------------------------------

namespace {

size_t Caracteres(const std::string& texto) {
  size_t n = 0;
  for (const char c : texto) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::optional<TSatrib> AtributoDe(const std::string& tabela, const std::string& campo) {
  const auto dic = XTabelasSistema();
  const int t = dic->PosTabela(tabela);
  const int c = t < 0 ? -1 : dic->PosCampo(t, UpperCase(campo));
  if (c < 0) return std::nullopt;
  return dic->Tabelas()[static_cast<size_t>(t)].Campos[static_cast<size_t>(c)];
}

// The quoted name after `antes` in a database message ("column \"nome\"").
std::string NomeCitado(const std::string& erro, const std::string& antes) {
  const std::string u = UpperCase(erro);
  size_t p = u.find(UpperCase(antes));
  if (p == std::string::npos) return {};
  p = erro.find('"', p);
  const size_t fim = p == std::string::npos ? p : erro.find('"', p + 1);
  return fim == std::string::npos ? std::string() : erro.substr(p + 1, fim - p - 1);
}

}  // namespace

std::string TTB::TextoDaRecusa(RowId linha, const std::string& erro, const std::string& sqlState) const {
  const std::string u = UpperCase(erro);
  const bool naLinha = linha != 0 && BookmarkValid(linha);
  const auto rotulo = [this](const Field& f) {
    const std::optional<TSatrib> a = AtributoDe(TabelaSemDB(), f.Name());
    return a && !Trim(a->Descricao).empty() ? a->Descricao : f.DisplayLabel();
  };
  if (sqlState == "22001" || u.find("VALUE TOO LONG") != std::string::npos ||
      u.find("WOULD BE TRUNCATED") != std::string::npos) {
    // The message names no column, at most the size it has now ("character
    // varying(8)"): the text longer than that, or than its field's size.
    int limite = 0;
    if (const size_t p = erro.find('('); p != std::string::npos)
      limite = std::atoi(erro.c_str() + p + 1);
    // The changed fields first: the one refused is among them.
    for (const bool soMudados : {true, false})
      for (size_t i = 0; naLinha && linha == CurrentRow() && i < FieldCount(); ++i) {
        const Field& f = FieldAt(i);
        if (f.Kind() != FieldKind::fkData || !IsTextType(f.DataType()) || f.IsNull()) continue;
        if (soMudados && f.OldValue() == f.AsValue()) continue;
        const int tamanho = limite > 0 ? limite : TamanhoDoTexto(f);
        const size_t n = Caracteres(f.AsString());
        if (tamanho > 0 && n > static_cast<size_t>(tamanho))
          return rotulo(f) + ": o texto tem " + std::to_string(n) + " caracteres; cabem " + std::to_string(tamanho);
      }
    return "Um texto é maior do que o seu campo comporta.";
  }
  if (sqlState == "23502" || u.find("NOT-NULL") != std::string::npos || u.find("CANNOT INSERT THE VALUE NULL") != std::string::npos) {
    const std::string coluna = NomeCitado(erro, "column");
    if (const Field* f = coluna.empty() ? nullptr : FindField(coluna)) return rotulo(*f) + ": não pode ficar vazio";
    return "Um campo obrigatório está vazio.";
  }
  if (sqlState == "23503" || u.find("FOREIGN KEY") != std::string::npos ||
      u.find("REFERENCE CONSTRAINT") != std::string::npos) {
    // A delete refused for the rows that point at the record, or a record
    // that points at one that is not there.
    if (u.find("UPDATE OR DELETE ON") != std::string::npos || u.find("DELETE STATEMENT") != std::string::npos) {
      // PostgreSQL names the table that points last ("... on table \"x\"").
      const size_t ultima = u.rfind("ON TABLE \"");
      const std::string outra = ultima == std::string::npos || ultima == u.find("ON TABLE \"")
                                    ? std::string()
                                    : NomeCitado(erro.substr(ultima), "on table");
      return "O registro de " + TabelaSemDB() + " não pode ser apagado: há registros" +
             (outra.empty() ? std::string() : " em " + UpperCase(outra)) + " que apontam para ele.";
    }
    return "O registro de " + TabelaSemDB() + " aponta para um registro que não existe.";
  }
  if (erro.find("Record not found or changed by another user") != std::string::npos)
    return "O registro de " + TabelaSemDB() + " foi alterado ou apagado por outro usuário; leia-o de novo.";
  return "O banco de dados recusou a gravação em " + TabelaSemDB() + ": " + erro;
}

int TTB::TamanhoDoTexto(const Field& campo) const {
  int tamanho = campo.Size();
  if (const std::optional<TSatrib> a = AtributoDe(TabelaSemDB(), campo.Name()))
    if (a->Tamanho > 0 && UpperCase(a->Tipo) == "FTSTRING" && (tamanho <= 0 || a->Tamanho < tamanho))
      tamanho = a->Tamanho;
  return tamanho > 0 ? tamanho : 0;
}

}  // namespace vyn::data
