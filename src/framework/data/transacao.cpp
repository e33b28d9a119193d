#include "framework/data/transacao.h"

#include <exception>
#include <string>

#include "framework/data/connection.h"

namespace vyn::data {

Transacao::Transacao(Connection& conexao, std::string_view avisoFalha, LogColor cor)
    : Transacao(conexao, Modo::kPropria, avisoFalha, cor) {}

Transacao::Transacao(Connection& conexao, Modo modo, std::string_view avisoFalha, LogColor cor)
    : conexao_(conexao), avisoFalha_(avisoFalha), cor_(cor) {
  if (modo == Modo::kJuntaSeAberta && conexao_.InTransaction()) {
    propria_ = false;
    return;
  }
  conexao_.StartTransaction();
}

Transacao::~Transacao() {
  if (!propria_ || confirmada_) return;
  try {
    try {
      conexao_.Rollback();
    } catch (const std::exception& e) {
      if (!avisoFalha_.empty()) RegisterLog::Log(std::string(avisoFalha_) + e.what(), cor_);
    }
  } catch (...) {
    // Nothing leaves a destructor, not even a line that found no memory.
  }
}

void Transacao::Commit() {
  if (!propria_) return;
  conexao_.Commit();
  confirmada_ = true;
}

}  // namespace vyn::data
