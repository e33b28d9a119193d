#include "framework/data/transacao.h"

#include <exception>
#include <string>

#include "framework/data/connection.h"

namespace vyn::data {
namespace {

// One name serves every level: a savepoint of the same name inside another
// hides it until released or rolled back to.
constexpr std::string_view kSavepoint = "vyn_bloco";

}  // namespace

Transacao::Transacao(Connection& conexao, std::string_view avisoFalha, LogColor cor)
    : Transacao(conexao, Modo::kPropria, Inicio::kDireto, avisoFalha, cor) {}

Transacao::Transacao(Connection& conexao, Modo modo, std::string_view avisoFalha, LogColor cor)
    : Transacao(conexao, modo, Inicio::kDireto, avisoFalha, cor) {}

Transacao::Transacao(Connection& conexao, Modo modo, Inicio inicio, std::string_view avisoFalha, LogColor cor)
    : conexao_(conexao), avisoFalha_(avisoFalha), cor_(cor) {
  if (modo == Modo::kSoSavepoint && !conexao_.InTransaction()) {
    propria_ = false;
    terminada_ = true;
    return;
  }
  if (modo != Modo::kPropria && conexao_.InTransaction()) {
    propria_ = false;
    if (modo != Modo::kJuntaSeAberta) {
      conexao_.Execute(conexao_.Dialect().SavepointSql(kSavepoint));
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

void Transacao::Termina() {
  if (terminada_) return;
  terminada_ = true;
  try {
    try {
      if (savepoint_)
        conexao_.Execute(conexao_.Dialect().RollbackToSavepointSql(kSavepoint));
      else
        conexao_.Rollback();
    } catch (const std::exception& e) {
      if (!avisoFalha_.empty()) RegisterLog::Log(std::string(avisoFalha_) + e.what(), cor_);
    }
  } catch (...) {
    // Nothing leaves a destructor, not even a line that found no memory.
  }
}

void Transacao::Desfaz() { Termina(); }

void Transacao::Commit() {
  if (terminada_) return;
  if (savepoint_) {
    if (const std::string release = conexao_.Dialect().ReleaseSavepointSql(kSavepoint); !release.empty())
      conexao_.Execute(release);
  } else {
    conexao_.Commit();
  }
  terminada_ = true;
}

}  // namespace vyn::data
