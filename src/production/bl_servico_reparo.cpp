// A new number for a production process whose insert was refused, and the
// generator row moved to it.
#include <optional>
#include <stdexcept>
#include <string>

#include "core/bl_funcoes.h"
#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "framework/data/connection/transacao.h"
#include "production/bl_servico.h"
#include "production/bl_servico_linhas.h"
#include "runtime/bl_funcoes_db.h"

namespace vyn {
using servico::Int;

namespace {

struct Numero {
  int64_t n = 0;
  std::optional<std::string> codigo;  // composed mode: the row's new Codigo
};

bool NumeracaoSequencial(data::Connection& c) {
  const Value v =
      c.QueryValue("select N_PROCESSO_SEQUENCIAL from TCFG_SER where COD_EMPRESA = :COD_EMPRESA", {{"COD_EMPRESA", 1}});
  return !v.IsNull() && v.AsInteger(0) == 1 && Trim(v.AsString()) == "1";
}

bool SoDigitos(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// Compared as numbers: as text "99" would come after "512".
int64_t MaiorCodigoNumerico(data::Connection& c) {
  const MemTable codigos = c.Query("select CODIGO from TPRO_PRO");
  std::optional<int64_t> maior;
  for (const MemTable::Row& row : codigos.Rows()) {
    const std::string codigo = Trim(row[0].AsString());
    if (!SoDigitos(codigo)) continue;
    const auto n = TryStrToInt64(codigo);
    if (!n) throw std::out_of_range("Código de processo grande demais: " + codigo);
    if (!maior || *n > *maior) maior = *n;
  }
  if (!maior) throw std::runtime_error("Nenhum código de processo numérico em TPRO_PRO.");
  return *maior;
}

std::string CodigoComposto(int64_t os, int64_t osAux, int64_t sequencia) {
  return std::to_string(os) + UBLFuncoes::CompletaTexto(std::to_string(osAux), "E", "0", 3, false) +
         std::to_string(sequencia);
}

bool Existe(data::Connection& c, const std::string& sql, data::Params p) {
  return !c.Query(sql, p).IsEmpty();
}

// The first free sequence from 10 x (processes + 1), then the first of its
// codes that no process of the company holds (the code is the table's key).
Numero NumeroComposto(data::Connection& c, const MemTableCursor& pp) {
  const data::Params chave = servico::ChaveSubOrdem(pp);
  const std::string subOrdem = " where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX";
  int64_t s = 10 * (c.QueryValue("select count(*) from TPRO_PRO" + subOrdem, chave).AsInteger() + 1);
  while (Existe(c, "select SEQ from TPRO_PRO" + subOrdem + " and SEQ = :SEQ", data::Params(chave).Set("SEQ", s)))
    s += 10;
  Numero numero;
  do {
    numero.codigo = CodigoComposto(Int(pp, "cod_os"), Int(pp, "cod_os_aux"), s);
    s += 10;
  } while (Existe(c, "select CODIGO from TPRO_PRO where COD_EMPRESA = :COD_EMPRESA and CODIGO = :CODIGO",
                  {{"COD_EMPRESA", Int(pp, "cod_empresa")}, {"CODIGO", *numero.codigo}}));
  numero.n = s;
  return numero;
}

// Raised to N, never lowered. The update holds the row until the commit,
// so repairs take turns; a missing row is added while other writers of
// TGENERAT wait, so two repairs cannot both add it. The table is locked
// before the first write, so two repairs never wait on each other's locks.
void ElevaGerador(data::Connection& db, int64_t empresa, int64_t n) {
  const data::Params p{{"COD_EMPRESA", empresa}, {"TABELA", "TPRO_PRO"}, {"N", n}};
  const std::string eleva =
      "update TGENERAT set VALOR = case when VALOR < :N then :N else VALOR end"
      " where COD_EMPRESA = :COD_EMPRESA and TABELA = :TABELA";
  data::Transacao::Repete(db, data::Transacao::Modo::kJuntaSeAberta, 5, [&] {
    if (db.Query("select VALOR from TGENERAT where COD_EMPRESA = :COD_EMPRESA and TABELA = :TABELA", p).IsEmpty())
      db.Execute(db.Dialect().LockTableForWriting("TGENERAT"));
    if (db.Execute(eleva, p) == 0)
      db.Execute("insert into TGENERAT (COD_EMPRESA, TABELA, VALOR) values (:COD_EMPRESA, :TABELA, :N)", p);
  });
}

}  // namespace

void BLServico::ReconcileErrorPP(data::Connection& pConnection, MemTableCursor& pDataSetPP,
                                 const std::string& pCampoAutoIncremento, bool pThread) {
  const std::string campo = Trim(pCampoAutoIncremento);
  if (campo.empty()) return;
  pDataSetPP.Field(campo);  // an unknown field fails before anything moves
  const Numero numero = NumeracaoSequencial(pConnection) ? Numero{MaiorCodigoNumerico(pConnection) + 1, {}}
                                                         : NumeroComposto(pConnection, pDataSetPP);
  try {
    if (pThread) {
      ElevaGerador(pConnection, Int(pDataSetPP, "cod_empresa"), numero.n);
    } else {
      data::Connection propria = pConnection.Sibling();
      propria.Open();
      ElevaGerador(propria, Int(pDataSetPP, "cod_empresa"), numero.n);
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Erro: ") + e.what());
  }
  UBLFuncoes::EsquecerIncremento(pConnection, "TPRO_PRO");
  pDataSetPP.Edit();
  if (numero.codigo) pDataSetPP.SetField("Codigo", *numero.codigo);
  pDataSetPP.SetField(campo, numero.n);
  pDataSetPP.Post();
}

}  // namespace vyn
