// The plant floor at a glance: every machine's status, one machine's queue
// as compact rows, and the processes that have waited longest since their
// predecessor finished.
#include <stdexcept>
#include <string>
#include <vector>

#include "core/regional.h"
#include "core/status_types.h"
#include "framework/data/connection/connection.h"
#include "production/bl_servico.h"
#include "production/linha_exibicao.h"
#include "production/view_lista_tarefa.h"
#include "messaging/dataset_transport.h"

namespace vyn {
namespace {

// Upper bound on the machine filter, where each code becomes its own bound parameter in the query.
constexpr size_t kMaxMaquinas = 2000;
// The day number 1000 of the suite's scale: a start before it counts as unset.
constexpr int kAnoMinimo = 1902, kMesMinimo = 9, kDiaMinimo = 26;

// Items of the ";"-separated list, each trimmed; blank items are skipped.
std::vector<int64_t> CodigosMaquinas(const std::string& pCodMaquinas) {
  std::vector<int64_t> codigos;
  size_t inicio = 0;
  // The `<=` allows one last pass at the end of the text, where substr still accepts the position.
  // "12; 7;" gives 12 and 7, then a blank item that is skipped; an empty text makes a single pass
  // and returns no codes.
  while (inicio <= pCodMaquinas.size()) {
    size_t fim = pCodMaquinas.find(';', inicio);
    if (fim == std::string::npos) fim = pCodMaquinas.size();
    const std::string item = Trim(std::string_view(pCodMaquinas).substr(inicio, fim - inicio));
    // Moved on before the blank check, otherwise the `continue` would repeat the same item
    // forever.
    inicio = fim + 1;
    if (item.empty()) continue;
    const std::optional<int> codigo = TryStrToInt(item);
    // One item that isn't a number rejects the whole list instead of quietly narrowing the filter.
    if (!codigo) throw std::invalid_argument("Código de máquina inválido: \"" + item + "\"");
    codigos.push_back(*codigo);
    // Checked after the append, so 2000 codes pass and the 2001st throws. Repeated codes count
    // each time.
    if (codigos.size() > kMaxMaquinas)
      throw std::invalid_argument("Códigos de máquina demais: no máximo " + std::to_string(kMaxMaquinas));
  }
  return codigos;
}

// Scalar subquery that relies on the outer aliases M (machine) and C (configuration). It takes the
// machine's first open entry by code and yields null when there is none. The order of the cases
// matters: an entry without a barcode is idle even if it would also match setup or maintenance.
// With synchronized machines the company condition is dropped, so an open entry of another company
// counts too.
std::string StatusProcessoSql(const data::SqlDialect& d, bool sincronizadas) {
  return "(select " + d.Top(1) +
         "case when coalesce(AB.COD_BARR, '') = '' then 'wsIdle'"
         " when AB.COD_TP_MAQUINA = C.COD_MOT_PAR_SETUP then 'wsSetup'"
         " when AB.MOTIVO_PARADA = 1 then 'wsMaintenance' else 'wsWorking' end"
         " from TAPONTA_ABERTO AB where AB.COD_MAQUINA = M.CODIGO" +
         std::string(sincronizadas ? "" : " and AB.COD_EMPRESA = M.COD_EMPRESA") +
         " order by AB.CODIGO, AB.COD_EMPRESA" + d.Limit(1) + ")";
}

// The index is a sensor group (0, 3 or 6) plus a process offset (0 to 2). A working sensor on a
// machine under maintenance gives 6 + 1 = 7; the same process without a sensor gives 1.
int ImagemStatus(bool sensorizada, EStatusSensor sensor, EStatusProcesso processo) {
  // Stopped is 0 and maintenance is 1; every other process status, setup included, shares offset
  // 2.
  const int deslocamento = processo == EStatusProcesso::spParado ? 0
                           : processo == EStatusProcesso::spManutencao ? 1
                                                                       : 2;
  // A stopped sensor falls in the same group as a machine with no sensor, so the process status
  // alone picks the image.
  if (!sensorizada || sensor == EStatusSensor::ssParado) return deslocamento;
  return (sensor == EStatusSensor::ssTrabalhando ? 6 : 3) + deslocamento;
}

// The column order is a contract with the machine loader, which appends its values by position.
MemTable TabelaMaquinas() {
  MemTable t;
  t.AddColumn(Column{"COD_EMPRESA", FieldType::dtInt32});
  t.AddColumn(Column{"COD_MAQUINA", FieldType::dtInt32});
  t.AddColumn(Column{"NOME_MAQUINA", FieldType::dtAnsiString, 255});
  t.AddColumn(Column{"MAQUINA", FieldType::dtAnsiString, 255});
  t.AddColumn(Column{"STATUS_SENSOR", FieldType::dtAnsiString, 50});
  t.AddColumn(Column{"STATUS_PROCESSO", FieldType::dtAnsiString, 50});
  t.AddColumn(Column{"STATUS_IMAGE_INDEX", FieldType::dtInt32});
  return t;
}

// As with the machines, rows are appended by position, so a column added or moved here needs the
// same change in the task loader.
MemTable TabelaTarefas() {
  MemTable t;
  for (const char* c : {"COD_EMPRESA", "COD_OS", "COD_OS_AUX"}) t.AddColumn(Column{c, FieldType::dtInt32});
  t.AddColumn(Column{"COD_OPERACAO", FieldType::dtAnsiString, 1000});
  for (const char* c : {"COD_TAREFA", "SEQ", "COD_MAQUINA", "COD_TP_SERVICO", "MAQUINA_TRAVADA", "TAREFA_TRAVADA"})
    t.AddColumn(Column{c, FieldType::dtInt32});
  t.AddColumn(Column{"DESCRITIVO", FieldType::dtAnsiString, 1000});
  return t;
}

// The sub-order's processes other than P that planning sees, below P.
std::string AbaixoNoPlano(const std::string& alias) {
  // Starts at "from" so the caller can choose the selected expression and append further
  // conditions. A null planning flag counts as visible to planning, and the strict `<` keeps P
  // itself out.
  return "from TPRO_PRO " + alias + " where " + alias + ".COD_EMPRESA = P.COD_EMPRESA and " + alias +
         ".COD_OS = P.COD_OS and " + alias + ".COD_OS_AUX = P.COD_OS_AUX and coalesce(" + alias +
         ".NAO_ENVIAR_PLANEJAMENTO, 0) = 0 and " + alias + ".SEQ < P.SEQ";
}

// A column of the sub-order's process at sequence X.<seq>.
std::string DoProcesso(const std::string& expressao, const std::string& seq) {
  // The max guarantees a single value even if several processes share the sequence. When X has no
  // such sequence, the comparison with null matches nothing and the result is null.
  return "(select max(" + expressao +
         ") from TPRO_PRO Q where Q.COD_EMPRESA = X.COD_EMPRESA and Q.COD_OS = X.COD_OS and"
         " Q.COD_OS_AUX = X.COD_OS_AUX and coalesce(Q.NAO_ENVIAR_PLANEJAMENTO, 0) = 0 and Q.SEQ = X." +
         seq + ")";
}

// Open processes of approved, unfinished orders whose minimum start has passed and which have
// neither an open entry nor history. SEQ_ANTERIOR is the nearest process below; SEQ_PREDECESSOR is
// the nearest one with a finish date and time. For a process at 40, with 10 and 20 finished and 30
// not, they are 30 and 20. The conditions on KA's start also drop orders for which the left join
// found no row.
std::string CandidatosSql(const data::SqlDialect& d) {
  return "select P.COD_EMPRESA, P.SEQ, P.CODIGO, P.COD_TP_SERVICO, P.TIPOSERVICO, P.COD_OS, P.COD_OS_AUX,"
         " A.COD_OS_COMPLETO, A.SUBTITULO, A.DT_PREV_CON_OS, A.N_DESENHO, A.POSICAO_DESENHO, A.REVISAO_DESENHO,"
         " O.DT_APROVACAO, A.DT_PREVISTA,"
         " (select max(R.SEQ) " + AbaixoNoPlano("R") + ") as SEQ_ANTERIOR,"
         " (select max(R.SEQ) " + AbaixoNoPlano("R") +
         " and R.DT_FINALIZACAO is not null and R.HR_FINALIZACAO is not null) as SEQ_PREDECESSOR"
         " from TPRO_PRO P"
         " inner join TOS O on O.COD_EMPRESA = P.COD_EMPRESA and O.CODIGO = P.COD_OS"
         " inner join TOS_AUX A on A.COD_EMPRESA = P.COD_EMPRESA and A.COD_OS = P.COD_OS and A.CODIGO = P.COD_OS_AUX"
         " left join TKPI_OS_AUX KA on KA.COD_EMPRESA = P.COD_EMPRESA and KA.COD_OS = P.COD_OS and"
         " KA.COD_OS_AUX = P.COD_OS_AUX"
         " where P.COD_EMPRESA = :COD_EMPRESA and coalesce(P.FINALIZADO, 0) = 0 and"
         " coalesce(P.NAO_ENVIAR_PLANEJAMENTO, 0) = 0 and O.APROVADO = 1 and coalesce(O.CONCLUIDO, 0) = 0 and"
         " coalesce(O.CANCELADO, 0) = 0 and coalesce(O.NAO_ENVIAR_PARA_PREACTOR, 0) = 0 and"
         " coalesce(A.CONCLUIDO, 0) = 0 and KA.PCP_DT_INICIO_MINIMO > :INICIO_MINIMO_VALIDO and"
         " KA.PCP_DT_INICIO_MINIMO < " + d.Now() +
         " and not exists (select 1 from TAPONTA_ABERTO AB where AB.COD_EMPRESA = P.COD_EMPRESA and"
         " AB.COD_OS = P.COD_OS and AB.COD_OS_AUX = P.COD_OS_AUX and AB.COD_BARR = P.CODIGO)"
         " and not exists (select 1 from TCTRL_PH H where H.COD_EMPRESA = P.COD_EMPRESA and"
         " H.COD_OS = P.COD_OS and H.COD_OS_AUX = P.COD_OS_AUX and H.COD_BARR = P.CODIGO)";
}

// Machine of the latest history entry, by date and then start time, of the process just below. It
// is null if that process has no history.
std::string MaquinaAnteriorSql(const data::SqlDialect& d) {
  return "(select " + d.Top(1) +
         "H.MAQUINA from TCTRL_PH H where H.COD_EMPRESA = X.COD_EMPRESA and H.COD_OS = X.COD_OS and"
         " H.COD_OS_AUX = X.COD_OS_AUX and H.COD_BARR = " + DoProcesso("Q.CODIGO", "SEQ_ANTERIOR") +
         " order by " + d.SortDescending("H.DATA") + ", " + d.SortDescending("H.INICIO") + d.Limit(1) + ")";
}

// A null date becomes an empty text, so the formatter is never given a null.
std::string TextoData(const Value& v, const char* formato) {
  return v.IsNull() ? std::string() : exibicao::Data(v, formato);
}

}  // namespace

// Built in three layers because a select can't use its own aliases: X finds the candidates and
// their neighbours' sequences, Y looks up the neighbours by those sequences, and the outer select
// measures the wait. Requiring PRED_FINALIZADO = 1 also removes candidates with no predecessor.
// The text expects COD_EMPRESA and INICIO_MINIMO_VALIDO to be bound.
std::string BLServico::SQLMaioresEsperas(const data::SqlDialect& d) {
  const std::string parado = d.DiffSeconds(d.DatePlusTimeOfDay("Y.PRED_DT_FINALIZACAO", "Y.PRED_HR_FINALIZACAO"),
                                           d.Now());
  // The decimal divisor keeps the fraction until the rounding: 151200 seconds is 1.75 days and
  // shows as 2. Sorting uses the seconds themselves, so waits that round to the same day count are
  // still ranked by length.
  return "select " + d.Top(30) + "Y.*, round(" + parado + " / 86400.0, 0) as DIAS_PARADO from (select X.*, " +
         DoProcesso("Q.CODIGO", "SEQ_ANTERIOR") + " as ANT_CODIGO, " + DoProcesso("Q.TIPOSERVICO", "SEQ_ANTERIOR") +
         " as ANT_TIPOSERVICO, " + MaquinaAnteriorSql(d) + " as ANT_MAQUINA, " +
         DoProcesso("coalesce(Q.FINALIZADO, 0)", "SEQ_PREDECESSOR") + " as PRED_FINALIZADO, " +
         DoProcesso("Q.DT_FINALIZACAO", "SEQ_PREDECESSOR") + " as PRED_DT_FINALIZACAO, " +
         DoProcesso("Q.HR_FINALIZACAO", "SEQ_PREDECESSOR") + " as PRED_HR_FINALIZACAO from (" + CandidatosSql(d) +
         ") X) Y where Y.PRED_FINALIZADO = 1 order by " + parado + " desc, Y.COD_OS, Y.COD_OS_AUX, Y.SEQ" +
         d.Limit(30);
}

// An empty code list means no machine filter, so all of the company's eligible machines are
// returned.
std::string BLServico::CarregarStatusFabricaListaMaquinas(data::Connection& pConnection, int64_t pCodEmpresa,
                                                          const std::string& pCodMaquinas) {
  const std::vector<int64_t> codigos = CodigosMaquinas(pCodMaquinas);
  const data::SqlDialect& d = pConnection.Dialect();
  // The setting is read from company 1 whichever company was requested, and it decides whether
  // open entries are matched across companies.
  const bool sincronizadas =
      pConnection.QueryValue("select coalesce(MANTER_SINC_MAQUINA,0) from TEMPRESA where CODIGO = 1").AsInteger() ==
      1;
  // The inner join brings in the single configuration that the status subquery compares for setup;
  // without that row no machine would be returned. The sensor is a left join, so machines without
  // one stay in the list.
  std::string sql =
      "select M.COD_EMPRESA, M.CODIGO, M.NOME, M.SENSORIZADA, S.CODIGO as COD_SENSOR, S.ULTIMO_REG_OPERACAO, " +
      StatusProcessoSql(d, sincronizadas) +
      " as STATUS_PROCESSO from TMAQUINA M inner join TCFG_SER C on C.COD_EMPRESA = 1"
      " left join TSENSOR S on S.IDVYN = M.IDVYN_SENSOR"
      " where M.COD_EMPRESA = :COD_EMPRESA and coalesce(M.INATIVO, 0) = 0 and"
      " coalesce(M.NAO_FECHAR_TODOS_APONTAME, 0) = 0 and not exists (select 1 from TTP_MAQU T where"
      " T.COD_EMPRESA = M.COD_EMPRESA and T.CODIGO = M.COD_TP_MAQUINA and coalesce(T.SERVICO_TERCEIRO, 0) <> 0)";
  data::Params p{{"COD_EMPRESA", pCodEmpresa}};
  if (!codigos.empty()) {
    // Codes are bound, not written into the text: two codes give ":COD_MAQUINA_0, :COD_MAQUINA_1".
    // The names are numbered by position, so a repeated code still gets its own parameter.
    std::string lista;
    for (size_t i = 0; i < codigos.size(); ++i) {
      const std::string nome = "COD_MAQUINA_" + std::to_string(i);
      lista += (i ? ", :" : ":") + nome;
      p.Set(nome, codigos[i]);
    }
    sql += " and M.CODIGO in (" + lista + ")";
  }
  const MemTable q = pConnection.Query(sql + " order by " + d.SortAscending("M.SEQUENCIA") + ", M.CODIGO", p);
  MemTable t = TabelaMaquinas();
  for (size_t r = 0; r < q.RowCount(); ++r) {
    // The sensor's own code tells a failed join from a sensor that exists but has no last
    // operation recorded.
    const bool semSensor = q.Get(r, "COD_SENSOR").IsNull();
    const std::string sensor = semSensor ? "Não sensorizada" : q.Get(r, "ULTIMO_REG_OPERACAO").AsString();
    const std::string processo = q.Get(r, "STATUS_PROCESSO").AsString();
    const std::string nome = q.Get(r, "NOME").AsString();
    // The image follows the machine's SENSORIZADA flag, while the status text follows the joined
    // sensor. With the flag off, the sensor's text is still shown but doesn't affect the image.
    const int imagem = ImagemStatus(q.Get(r, "SENSORIZADA").AsInteger() == 1, StatusSensorHelper::FromString(sensor),
                                    StatusProcessoHelper::FromString(processo));
    t.AppendRow({q.Get(r, "COD_EMPRESA"), q.Get(r, "CODIGO"), nome, q.Get(r, "CODIGO").AsString() + " - " + nome,
                 sensor, processo, imagem});
  }
  return VYNFDTransport::ConvertToString(t);
}

// The queue is selected by machine code alone, and each row carries the company it came from.
std::string BLServico::CarregarStatusFabricaListaTarefas(data::Connection& pConnection, int64_t,
                                                         int64_t pCodMaquina) {
  const MemTable q = pConnection.Query(ViewListaTarefa::GetSQLListaTarefaJUV(pConnection.Dialect()),
                                       {{"COD_MAQUINA", pCodMaquina}});
  MemTable t = TabelaTarefas();
  for (size_t r = 0; r < q.RowCount(); ++r) {
    // Each of the four lines is trimmed separately and joined with a carriage return. A blank line
    // keeps its separator, so the ones after it hold their place.
    const std::string descritivo = Trim(ViewListaTarefa::GetConnectLinha01(q, r)) + "\r" +
                                   Trim(ViewListaTarefa::GetConnectLinha02(q, r)) + "\r" +
                                   Trim(ViewListaTarefa::GetConnectLinha03(q, r)) + "\r" +
                                   Trim(ViewListaTarefa::GetConnectLinha04(q, r, true, ""));
    t.AppendRow({q.Get(r, "COD_EMPRESA"), q.Get(r, "COD_OS"), q.Get(r, "COD_OS_AUX"), q.Get(r, "CODIGO").AsString(),
                 q.Get(r, "TAREFA_CODIGO"), q.Get(r, "TAREFA_SEQUENCIA"), q.Get(r, "COD_MAQUINA"),
                 q.Get(r, "COD_TP_SERVICO"), q.Get(r, "MAQUINA_TRAVADA"), q.Get(r, "TAREFA_TRAVADA"), descritivo});
  }
  return VYNFDTransport::ConvertToString(t);
}

// Convenience form for callers that have no table of their own; the overload below does the work.
MemTable BLServico::CarregarMaioresEsperas(data::Connection& pConnection, int64_t pCodEmpresa) {
  MemTable t;
  CarregarMaioresEsperas(pConnection, pCodEmpresa, t);
  return t;
}

void BLServico::CarregarMaioresEsperas(data::Connection& pConnection, int64_t pCodEmpresa, MemTable& pQuery) {
  // The minimum start is bound as a date value, which avoids depending on how each database reads
  // date text.
  const MemTable q =
      pConnection.Query(SQLMaioresEsperas(pConnection.Dialect()),
                        {{"COD_EMPRESA", pCodEmpresa},
                         {"INICIO_MINIMO_VALIDO", Value::FromDateTime(EncodeDate(kAnoMinimo, kMesMinimo, kDiaMinimo))}});
  // Rows are built in a separate table that carries the caller's table name, so a failure while
  // filling it leaves the caller's data as it was.
  MemTable t(pQuery.Name());
  for (const char* c : {"COD_EMPRESA", "SEQ"}) t.AddColumn(Column{c, FieldType::dtInt32});
  t.AddColumn(Column{"Operacao", FieldType::dtAnsiString, 20});
  t.AddColumn(Column{"COD_TP_SERVICO", FieldType::dtInt32});
  t.AddColumn(Column{"TIPOSERVICO", FieldType::dtAnsiString, 60});
  t.AddColumn(Column{"COD_OS", FieldType::dtInt32});
  t.AddColumn(Column{"COD_OS_COMPLETO", FieldType::dtAnsiString, 30});
  t.AddColumn(Column{"SUBTITULO", FieldType::dtAnsiString, 100});
  // Dates are stored as display text; 8 characters is exactly the width of "dd/mm/yy".
  t.AddColumn(Column{"DT_ENTREGA", FieldType::dtAnsiString, 8});
  t.AddColumn(Column{"N_DESENHO", FieldType::dtAnsiString, 60});
  t.AddColumn(Column{"POSICAO_DESENHO", FieldType::dtAnsiString, 30});
  t.AddColumn(Column{"REVISAO_DESENHO", FieldType::dtAnsiString, 30});
  t.AddColumn(Column{"DT_APROVACAO", FieldType::dtAnsiString, 8});
  t.AddColumn(Column{"DT_PREVISTA", FieldType::dtAnsiString, 8});
  t.AddColumn(Column{"INFO_PROCESSO_ANTERIOR", FieldType::dtAnsiString, 500});
  t.AddColumn(Column{"TEMPO_PARADO", FieldType::dtAnsiString, 100});
  for (size_t r = 0; r < q.RowCount(); ++r) {
    // Describes the process just below in sequence, finished or not. The service type is cut to 30
    // to keep the text short.
    const std::string info = q.Get(r, "ANT_CODIGO").AsString() + " Tp.Serviço: " +
                             exibicao::Cortar(q.Get(r, "ANT_TIPOSERVICO").AsString(), 30) + " Máq.: " +
                             q.Get(r, "ANT_MAQUINA").AsString();
    // Describes the finished predecessor that the wait is counted from, which may be an earlier
    // process than the one in the previous text.
    const std::string parado = "Finalizado em: " + TextoData(q.Get(r, "PRED_DT_FINALIZACAO"), "dd/mm/yyyy") + " " +
                               TextoData(q.Get(r, "PRED_HR_FINALIZACAO"), "hh:nn:ss") + " Parado há: " +
                               std::to_string(q.Get(r, "DIAS_PARADO").AsInteger()) + " dias";
    // The values follow the column order above. The sub-order number is used for sorting in the
    // query but isn't part of the result.
    t.AppendRow({q.Get(r, "COD_EMPRESA"), q.Get(r, "SEQ"), q.Get(r, "CODIGO"), q.Get(r, "COD_TP_SERVICO"),
                 q.Get(r, "TIPOSERVICO"), q.Get(r, "COD_OS"), q.Get(r, "COD_OS_COMPLETO"), q.Get(r, "SUBTITULO"),
                 TextoData(q.Get(r, "DT_PREV_CON_OS"), "dd/mm/yy"), q.Get(r, "N_DESENHO"),
                 q.Get(r, "POSICAO_DESENHO"), q.Get(r, "REVISAO_DESENHO"),
                 TextoData(q.Get(r, "DT_APROVACAO"), "dd/mm/yy"), TextoData(q.Get(r, "DT_PREVISTA"), "dd/mm/yy"),
                 info, parado});
  }
  // Replaces the caller's columns and rows in one step, once every row has been built.
  pQuery = std::move(t);
}

}  // namespace vyn
