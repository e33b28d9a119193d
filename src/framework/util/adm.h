#pragma once
// The access level of the current user, which every screen carries: it
// answers whether a function may be used at that level and in the data
// set's state. The function's name says what it needs: its third character
// is the least level (a digit), its fourth whether it is meant for a data
// set being edited (1) or browsed (0), as in "bt21Salvar".
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/datetime.h"
#include "core/dataset/mem_table_cursor.h"

namespace vyn::util {

class TAdm {
 public:
  TAdm() = default;

  int32_t Nivel() const { return nivel_; }
  void SetNivel(int32_t valor) { nivel_ = valor; }
  const std::string& Modulo() const { return modulo_; }
  void SetModulo(std::string valor) { modulo_ = std::move(valor); }
  int32_t Usuario() const { return usuario_; }
  void SetUsuario(int32_t valor) { usuario_ = valor; }
  bool JustificaExclusao() const { return justificaExclusao_; }
  void SetJustificaExclusao(bool valor) { justificaExclusao_ = valor; }
  bool Log() const { return log_; }
  void SetLog(bool valor) { log_ = valor; }

  // False when the third or fourth character sorts after "9"; a name
  // shorter than four characters passes.
  static bool Verificar(std::string_view nome);
  // Whether `nivel` reaches the name's level and the name is meant for the
  // state (1: a state other than browse; 0: browse). A third or fourth
  // character that is no digit denies.
  static bool Nivel_Acesso(int32_t nivel, std::string_view nome, DataSetState estado);
  bool Nivel_Acesso(std::string_view nome, DataSetState estado) const {
    return Nivel_Acesso(nivel_, nome, estado);
  }

  // Operations are not logged from here.
  void LogSistema(int32_t codEmpresa, std::string_view codModulo, int32_t codUsuario, TDateTime data,
                  int32_t codOperacao, std::string_view historico) const {}

 private:
  int32_t nivel_ = 0;
  std::string modulo_;
  int32_t usuario_ = 0;
  bool justificaExclusao_ = false;
  bool log_ = false;
};

}  // namespace vyn::util
