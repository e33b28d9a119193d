/*
 * Serves three actions backed by the database: a query for service types, a query for operations
 * filtered by such types, and an update that marks a process as done. JobExecute finds the method
 * through a table of action names, and each method runs its statement first and then sends one
 * answer through ResponderResultado, so an exception on the way leaves the request without an
 * answer. The operations query gains four display columns, which LinhasTarefa fills row by row
 * before the table is turned into text.
 */
#include "handlers/terminal/thread_mensagem_preset.h"

#include <stdexcept>
#include <vector>

#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "production/linha_exibicao.h"
#include "messaging/dataset_transport.h"
#include "runtime/objetos.h"
#include "runtime/utilitarios.h"

namespace vyn {
namespace {

using exibicao::Data;
using exibicao::Linha;
using exibicao::Numero;
using exibicao::Texto;

constexpr const char* kTipo = "preset";
// Bound by Lista alone; the operations query matches companies through its joins instead.
constexpr int kEmpresa = 1;
constexpr int32_t kLargura = 350;
// Must stay in step with the names LinhasTarefa writes, because Tarefas adds the columns from this
// list.
constexpr const char* kLinhas[] = {"LINHA_01", "LINHA_02", "LINHA_03", "LINHA_04"};

// The coalesce calls make a null flag count as 0, so a type whose flags were never filled in is
// still listed.
constexpr const char* kTiposServico =
    "select CODIGO, TIPO from TTP_MAQU where COD_EMPRESA = :COD_EMPRESA and coalesce(INATIVO, 0) = 0"
    " and coalesce(MOTIVO_PARADA, 0) = 0 and coalesce(SERVICO_TERCEIRO, 0) = 0 order by TTP_MAQU.TIPO";

// `%s` is the list of bound service types.
constexpr const char* kTarefas =
    "select L.COD_EMPRESA, L.CODIGO as TAREFA_CODIGO, L.SEQUENCIA as TAREFA_SEQUENCIA,"
    " cast(null as integer) as TAREFA_TRAVADA, L.COD_OPERACAO as CODIGO, L.SEQ_OPERACAO as OPERACAO_CODIGO,"
    " L.NOME_OPERACAO as OPERACAO_NOME, L.COD_OS, L.COD_OS_AUX, L.COD_OS_COMPLETO, L.SUBTITULO, L.QTDE_PECAS,"
    " L.TITULO, L.OBS_OPERACAO as OBS, L.COD_TP_SERVICO, L.TIPO_SERVICO as TIPOSERVICO,"
    " L.COD_TP_SERVICO as TP_MAQUINA_ID, L.TIPO_SERVICO as TP_MAQUINA_NOME, P.TRAVAR_MAQUINA as MAQUINA_TRAVADA,"
    " L.COD_MAQUINA as MAQUINA_TRAVADA_CODIGO, L.NOME_MAQUINA as MAQUINA_NOME, K.REALIZADO_PRESET,"
    " K.REALIZADO_INSPECAO, L.N_DESENHO, L.POSICAO_DESENHO, L.REVISAO_DESENHO, L.DT_PREV_CON_OP_ABERTO,"
    " L.APONTAMENTO_DATA_INI as TAPONTAMENTO_INI_DATA, L.APONTAMENTO_DATA_FIM as TAPONTAMENTO_FIM_DATA"
    " from TLISTA_TAREFA L"
    " join TPRO_PRO P on P.COD_EMPRESA = L.COD_EMPRESA and L.COD_OPERACAO = P.CODIGO"
    " join TKPI_PRO_PRO K on K.COD_EMPRESA = P.COD_EMPRESA and K.COD_OS = P.COD_OS"
    " and K.COD_OS_AUX = P.COD_OS_AUX and P.CODIGO = K.COD_PROCESSO"
    " where L.SEQUENCIA = 1 and L.COD_TP_SERVICO in (%s)"
    " and coalesce(K.REALIZADO_PRESET, 0) = :REALIZADO_PRESET"
    " order by L.SEQUENCIA, L.DT_PREV_CON_OP_ABERTO";

void LinhasTarefa(MemTable& t, size_t r) {
  auto campo = [&](const char* nome) { return Texto(t.Get(r, nome)); };
  Linha(t, r, "LINHA_01",
        "OS: " + campo("COD_OS_COMPLETO") + "-" + campo("SUBTITULO") + "-Qtde.: " + Numero(t.Get(r, "QTDE_PECAS")));
  // With OPERACAO_CODIGO 20, TIPOSERVICO "Torno" and CODIGO 731 the text starts "OP:20-", then has
  // the drawing text, and ends "-Torno-Nº Proc.:731".
  Linha(t, r, "LINHA_02",
        "OP:" + std::to_string(t.Get(r, "OPERACAO_CODIGO").AsInteger(0)) + "-" +
            Utilitarios::TextoDesenho(campo("N_DESENHO"), campo("REVISAO_DESENHO"), campo("POSICAO_DESENHO")) + "-" +
            campo("TIPOSERVICO") + "-Nº Proc.:" + std::to_string(t.Get(r, "CODIGO").AsInteger(0)));
  Linha(t, r, "LINHA_03",
        campo("MAQUINA_NOME") + "-Prev. Liberação: " + Data(t.Get(r, "DT_PREV_CON_OP_ABERTO"), "dd/mm/yyyy hh:nn:ss"),
        400);
  Linha(t, r, "LINHA_04", "");
}

}  // namespace

ThreadMensagemPreSet::ThreadMensagemPreSet(const HandlerContext& context)
    : ThreadMensagemBase(nullptr, context.conDefName, context.client, context.message) {}

void ThreadMensagemPreSet::JobExecute() {
  if (FMensagem.Tipo != kTipo) return;
  static constexpr Acao<ThreadMensagemPreSet> kAcoes[] = {
      {"lista", "1", &ThreadMensagemPreSet::Lista},
      {"tarefas", "2", &ThreadMensagemPreSet::Tarefas},
      {"concluir", "3", &ThreadMensagemPreSet::Concluir},
  };
  ExecutarAcoes(*this, kAcoes, "4");
}

// The answer's action is derived from the request's, so "tarefas" is answered as "tarefas.result".
void ThreadMensagemPreSet::ResponderResultado(const std::string& p1, const std::string& p2, const std::string& p3,
                                              const std::string& mensagem) {
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, FMensagem.Acao + ".result", p1, p2, p3, mensagem);
}

void ThreadMensagemPreSet::Lista() {
  ResponderResultado("", "", "",
                     VYNFDTransport::ConvertToString(FConnection.Query(kTiposServico, {{"COD_EMPRESA", kEmpresa}})));
}

// Each type is bound as an integer; a list without types matches nothing.
void ThreadMensagemPreSet::Tarefas() {
  // An empty parameter is kept away from the splitter, so "no types" does not depend on how it
  // treats empty text.
  const std::vector<std::string> partes =
      FMensagem.Parametro1.empty() ? std::vector<std::string>{} : Objetos::SplitDelimitedText(';', FMensagem.Parametro1);
  // Each part becomes a bound parameter of its own, so the count is checked before any SQL is
  // built: 2000 parts pass, 2001 throw.
  if (partes.size() > kMaximoTipos)
    throw std::invalid_argument("Lista de tipos de serviço com " + std::to_string(partes.size()) +
                                " itens; o limite é " + std::to_string(kMaximoTipos) + ".");
  // With 0 the query also returns rows where REALIZADO_PRESET is null, because the column is
  // coalesced before the comparison.
  data::Params p{{"REALIZADO_PRESET", StrToIntDef(FMensagem.Parametro2, 0)}};
  // "in (null)" is valid SQL that is true for no row, while an empty "in ()" would be a syntax
  // error on many databases.
  std::string lista = partes.empty() ? "null" : "";
  for (size_t i = 0; i < partes.size(); ++i) {
    const std::string nome = "TIPO_" + std::to_string(i);
    // Only generated names enter the SQL text; the values travel as parameters. "5;x;8" gives
    // ":TIPO_0, :TIPO_1, :TIPO_2" bound to 5, 0 and 8.
    lista += (i ? ", :" : ":") + nome;
    p.Set(nome, StrToIntDef(partes[i], 0));
  }
  std::string sql = kTarefas;
  // Replaces the two characters of the marker. kTarefas must keep it, since replace throws when
  // find returns npos.
  sql.replace(sql.find("%s"), 2, lista);
  MemTable t = FConnection.Query(sql, p);
  // The query does not return these columns, so they must exist before LinhasTarefa writes to
  // them.
  for (const char* l : kLinhas) t.AddColumn(Column{l, FieldType::dtAnsiString, kLargura});
  for (size_t r = 0; r < t.RowCount(); ++r) LinhasTarefa(t, r);
  ResponderResultado("", "", "", VYNFDTransport::ConvertToString(t));
}

void ThreadMensagemPreSet::Concluir() {
  // Repeating the request just sets 1 again. A code that matches no row is still answered, with
  // the count Execute returns. Afterwards Tarefas finds the process under filter 1 and no longer
  // under 0.
  const int64_t linhas = FConnection.Execute(
      "update TKPI_PRO_PRO set REALIZADO_PRESET = 1 where COD_PROCESSO = :COD_PROCESSO",
      {{"COD_PROCESSO", FMensagem.Parametro1}});
  ResponderResultado(FMensagem.Parametro1, FMensagem.Parametro2, FMensagem.Parametro3, std::to_string(linhas));
}

}  // namespace vyn
