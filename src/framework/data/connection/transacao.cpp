#include "framework/data/connection/transacao.h"

#include <exception>
#include <map>
#include <string>

#include "framework/data/connection/connection.h"

namespace vyn::data {
namespace {

// A savepoint of the same name inside another hides it (and PostgreSQL keeps
// a savepoint rolled back to), so each nesting depth on a connection has a
// name of its own: undoing an outer block then undoes its inner ones too.
// A connection is used by one thread at a time, and a guard ends on the
// thread that began it.
thread_local std::map<const Connection*, int> tNiveis;

std::string AbreNivel(const Connection& c) { return "vyn_bloco" + std::to_string(++tNiveis[&c]); }

void FechaNivel(const Connection& c) {
  auto it = tNiveis.find(&c);
  if (it != tNiveis.end() && --it->second <= 0) tNiveis.erase(it);
}

}  // namespace

Transacao::Transacao(Connection& conexao, std::string_view avisoFalha, LogColor cor)
    : Transacao(conexao, Modo::kPropria, Inicio::kDireto, avisoFalha, cor) {}

Transacao::Transacao(Connection& conexao, Modo modo, std::string_view avisoFalha, LogColor cor)
    : Transacao(conexao, modo, Inicio::kDireto, avisoFalha, cor) {}

Transacao::Transacao(Connection& conexao, Modo modo, Inicio inicio, std::string_view avisoFalha, LogColor cor)
    : conexao_(conexao), avisoFalha_(avisoFalha), cor_(cor) {
  // Nothing more runs in a transaction that is no longer the caller's.
  if (conexao_.TransacaoPerdida() && conexao_.InTransaction()) throw conexao_.ErroTransacaoPerdida();
  if (modo == Modo::kSoSavepoint && !conexao_.InTransaction()) {
    propria_ = false;
    terminada_ = true;
    return;
  }
  if (modo != Modo::kPropria && conexao_.InTransaction()) {
    propria_ = false;
    if (modo != Modo::kJuntaSeAberta) {
      savepointNome_ = AbreNivel(conexao_);
      try {
        conexao_.Execute(conexao_.Dialect().SavepointSql(savepointNome_));
      } catch (...) {
        FechaNivel(conexao_);
        throw;
      }
      savepoint_ = true;
    } else {
      terminada_ = true;  // nothing of it is the guard's to end
    }
    return;
  }
  conexao_.StartTransaction();
  if (inicio == Inicio::kComLeitura) {
    try {
      conexao_.QueryValue("select 1");
    } catch (...) {
      Termina();  // no destructor runs for a constructor that throws
      throw;
    }
  }
}

Transacao::~Transacao() { Termina(); }

void Transacao::Volta() {
  terminada_ = true;
  if (!savepoint_) {
    conexao_.Rollback();
    return;
  }
  FechaNivel(conexao_);
  // Its savepoint went with the transaction; the guard that began it undoes all.
  if (conexao_.TransacaoPerdida()) return;
  try {
    conexao_.Execute(conexao_.Dialect().RollbackToSavepointSql(savepointNome_));
  } catch (const std::exception& e) {
    Perde(e);
    throw;
  }
}

void Transacao::Perde(const std::exception& e) {
  const auto* db = dynamic_cast<const DatabaseError*>(&e);
  conexao_.MarcaTransacaoPerdida(db ? *db : DatabaseError(e.what()));
  const std::string aviso = avisoFalha_.empty() ? "Transação perdida: o bloco não pôde ser desfeito: "
                                                : std::string(avisoFalha_);
  RegisterLog::Log(aviso + e.what(), cor_);
}

void Transacao::Termina() {
  if (terminada_) return;
  const bool savepoint = savepoint_;
  try {
    try {
      Volta();
    } catch (const std::exception& e) {
      // An undo to the savepoint was logged as the transaction was lost.
      if (!savepoint && !avisoFalha_.empty()) RegisterLog::Log(std::string(avisoFalha_) + e.what(), cor_);
    }
  } catch (...) {
    // Nothing leaves a destructor, not even a line that found no memory.
  }
}

// Unlike the end of the block, a failure here reaches the caller: a
// savepoint that cannot be rolled back to means the caller's transaction is
// lost (a deadlock victim on SQL Server), and going on would commit only
// what came after.
void Transacao::Desfaz() {
  if (!terminada_) Volta();
  if (savepoint_ && conexao_.TransacaoPerdida()) throw conexao_.ErroTransacaoPerdida();
}

void Transacao::Commit() {
  if (confirmada_) return;
  // A joined guard ends nothing, but its caller's work is lost all the same.
  if (conexao_.TransacaoPerdida() && conexao_.InTransaction()) {
    confirmada_ = true;
    if (propria_) {
      terminada_ = true;
      conexao_.Commit();  // rolls back and throws
    }
    if (savepoint_ && !terminada_) {
      terminada_ = true;
      FechaNivel(conexao_);
    }
    throw conexao_.ErroTransacaoPerdida();
  }
  if (terminada_) return;
  if (savepoint_) {
    if (const std::string release = conexao_.Dialect().ReleaseSavepointSql(savepointNome_); !release.empty())
      conexao_.Execute(release);
    FechaNivel(conexao_);
  } else {
    conexao_.Commit();
  }
  terminada_ = true;
  confirmada_ = true;
}

bool Transacao::LevaOChamador(const Connection& conexao, const std::exception& erro) {
  if (!conexao.InTransaction()) return false;
  if (conexao.TransacaoPerdida()) return true;
  const auto* db = dynamic_cast<const DatabaseError*>(&erro);
  return db && db->DoomsTransaction();
}

}  // namespace vyn::data
