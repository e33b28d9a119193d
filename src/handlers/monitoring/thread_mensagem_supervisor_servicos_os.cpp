// The sub-orders of one order, their completion bands and the counts per
// due-date bucket of "supervisor.servicos".
#include <string>
#include <string_view>
#include <vector>

#include "core/regional.h"
#include "core/text_utils.h"
#include "framework/data/connection/connection.h"
#include "handlers/monitoring/thread_mensagem_supervisor_servicos.h"
#include "handlers/monitoring/thread_mensagem_supervisor_servicos_sql.h"
#include "production/linha_exibicao.h"
#include "runtime/utilitarios.h"

namespace vyn {
namespace {

using namespace supervisor_servicos;

constexpr int kLarguraLinha = 500;
constexpr size_t kCorteLinha = 490;

// The order's sub-orders with their figures (inner join: one without
// figures is left out).
constexpr const char* kSubOrdensDaOrdem =
    " from TOS_AUX A"
    " join TKPI_OS_AUX K on K.COD_EMPRESA = A.COD_EMPRESA and K.COD_OS = A.COD_OS and K.COD_OS_AUX = A.CODIGO"
    " where A.COD_EMPRESA = :COD_EMPRESA and A.COD_OS = :COD_OS";

constexpr std::string_view kFormatoData = "dd/mm/yy hh:mm:ss";

// Each line is built in one text, field by field, and moved into its cell:
// the list has 2,000 rows and more.
void LinhasOS(lista::Linhas& t, size_t r) {
  // LINHA_01 holds the sub-order's full code and its subtitle. Line breaks are removed before the
  // cut, so they use up none of the 490 characters and the text stays on one line.
  std::string linha;
  linha.reserve(128);
  exibicao::AcrescentarTexto(linha, t(r, "COD_OS_COMPLETO"));
  linha += " - ";
  exibicao::AcrescentarTexto(linha, t(r, "SUBTITULO"));
  RemoveLineBreaksInPlace(linha);
  t.Linha(r, "LINHA_01", std::move(linha), kCorteLinha);

  // The move left the string in an unspecified state, so it is assigned anew before more text is
  // appended; the capacity is reserved again for the same reason.
  linha = std::string();
  linha.reserve(128);
  // One buffer per field, because the three results are in use together in the call below; a
  // shared buffer could be overwritten before it is read.
  std::string numero, revisao, posicao;
  Utilitarios::AcrescentarTextoDesenho(linha, exibicao::TextoDoCampo(t(r, "N_DESENHO"), numero),
                                       exibicao::TextoDoCampo(t(r, "REVISAO_DESENHO"), revisao),
                                       exibicao::TextoDoCampo(t(r, "POSICAO_DESENHO"), posicao));
  linha += " - Dt. Prev. Inicio Produção: ";
  exibicao::AcrescentarData(linha, t(r, "PCP_DT_INICIO_MINIMO"), kFormatoData);
  // Cut before the forecast is added, so a very long drawing text loses its own end and the start
  // date, but not the forecast: 400 characters plus 45 still fit in the column of 500.
  exibicao::CortarNoLugar(linha, 400);
  const Value& previsao = t(r, "PCP_DT_PREVIS_ENT_PP_REST");
  if (!previsao.IsNull()) {
    linha += " - Dt. Prev. Conclusão DDO: ";
    exibicao::AcrescentarData(linha, previsao, kFormatoData);
  }
  // No limit is passed, so the column's width is the only one that applies.
  t.Linha(r, "LINHA_02", std::move(linha));

  linha = std::string();
  linha.reserve(64);
  linha += "Horas Restantes: ";
  exibicao::AcrescentarNumero(linha, t(r, "PCP_OS_HR_RESTANTES"));
  linha += " - Perc. Conclusão : ";
  // SqlListaOS already replaces a missing percentage with 0, so the line always has a figure
  // before the percent sign.
  exibicao::AcrescentarTexto(linha, t(r, "PCP_OS_PERCENTUAL"));
  linha += " %";
  t.Linha(r, "LINHA_03", std::move(linha), kCorteLinha);

  linha = std::string();
  linha.reserve(96);
  linha += "Dt. Inicio Previsto : ";
  // The field name must be spelled exactly as in the select list of SqlListaOS, since the lookup
  // is by name.
  exibicao::AcrescentarData(linha, t(r, "DT_INICIO_PRESVISTO"), kFormatoData);
  linha += " - Dt. Término Previsto : ";
  exibicao::AcrescentarData(linha, t(r, "DT_PREV_CON_OS"), kFormatoData);
  t.Linha(r, "LINHA_04", std::move(linha), kCorteLinha);
}

std::string SqlBandas() {
  struct Banda {
    const char* nome;
    const char* condicao;
  };
  // The lower bound is exclusive and the upper one inclusive, so each sub-order falls in exactly
  // one band: 25 is in ATE_25, 25.5 in ATE_50, and a missing percentage counts as 0 and goes to
  // ATE_25. The last band has no upper bound.
  static constexpr Banda kBandas[] = {
      {"ATE_25", "coalesce(K.PCP_OS_PERCENTUAL, 0) <= 25"},
      {"ATE_50", "coalesce(K.PCP_OS_PERCENTUAL, 0) > 25 and coalesce(K.PCP_OS_PERCENTUAL, 0) <= 50"},
      {"ATE_75", "coalesce(K.PCP_OS_PERCENTUAL, 0) > 50 and coalesce(K.PCP_OS_PERCENTUAL, 0) <= 75"},
      {"ATE_100", "coalesce(K.PCP_OS_PERCENTUAL, 0) > 75"},
  };
  // Every band repeats the whole from and where of the order and adds its own condition. Four
  // bands with three columns each give one row of 12 columns, such as ATE_25_QTDE, and the two
  // named parameters serve all of them.
  std::vector<std::string> agregados;
  for (const Banda& b : kBandas)
    agregados.push_back(lista::Agregado(b.nome, "A.COD_EMPRESA", "coalesce(K.PCP_OS_HR_PREVISTA, 0)",
                                        "coalesce(K.PCP_OS_HR_RESTANTES, 0)",
                                        std::string(kSubOrdensDaOrdem) + " and " + b.condicao));
  return lista::LinhaDeAgregados(agregados);
}

// The lower bounds of the 14- and 28-day buckets are exclusive here, unlike
// the lists': a due date exactly 7 or 14 days ahead is counted nowhere.
std::string SqlEstatisticas(bool filtrarCliente) {
  struct Balde {
    const char* nome;
    const char* condicao;
  };
  // The names become the prefixes of the result columns, and the parameter names must match those
  // bound in Estatisticas. A due date exactly 28 days ahead is counted in TAB_POS28DIAS, whose
  // bound is inclusive.
  static constexpr Balde kBaldes[] = {
      {"ATRASADOS", "TOS.DT_PREVISTA <= :ATRASADOS_DT_FINAL"},
      {"TAB_7DIAS", "TOS.DT_PREVISTA > :TAB_7DIAS_DT_INICIO and TOS.DT_PREVISTA < :TAB_7DIAS_DT_FINAL"},
      {"TAB_14DIAS", "TOS.DT_PREVISTA > :TAB_14DIAS_DT_INICIO and TOS.DT_PREVISTA < :TAB_14DIAS_DT_FINAL"},
      {"TAB_28DIAS", "TOS.DT_PREVISTA > :TAB_28DIAS_DT_INICIO and TOS.DT_PREVISTA < :TAB_28DIAS_DT_FINAL"},
      {"TAB_POS28DIAS", "TOS.DT_PREVISTA >= :TAB_POS28DIAS_DT_FINAL"},
  };
  // The common part ends in a complete condition, so each bucket can add its own with "and". The
  // client is compared with the order's own COD_CLIENTE, not through OrdensDoCliente as in the
  // lists; a missing one counts as 0, so client 0 selects the orders without a client.
  const std::string base = std::string(
                               " from TOS join TKPI_OS K on K.COD_EMPRESA = TOS.COD_EMPRESA and K.COD_OS = "
                               "TOS.CODIGO where TOS.COD_EMPRESA = :COD_EMPRESA and ") +
                           kOrdemAberta + (filtrarCliente ? " and coalesce(TOS.COD_CLIENTE, 0) = :COD_CLIENTE" : "");
  std::vector<std::string> agregados;
  for (const Balde& b : kBaldes)
    agregados.push_back(lista::Agregado(b.nome, "TOS.COD_EMPRESA", "coalesce(K.PCP_SERV_HR_PREVISTA, 0)",
                                        "coalesce(K.PCP_SERV_HR_RESTANTES, 0)", base + " and " + b.condicao));
  return lista::LinhaDeAgregados(agregados);
}

}  // namespace

// LinhasOS reads these columns by name, so one that is renamed or removed here must change there
// too. The sub-select for SEQUENCIA refers to the alias A, which kSubOrdensDaOrdem defines at the
// end of the statement.
std::string ThreadMensagemServicoSupervisor::SqlListaOS(const data::SqlDialect& d) {
  return "select A.COD_EMPRESA, A.COD_OS, A.CODIGO as COD_OS_AUX, A.COD_OS_COMPLETO, A.N_DESENHO,"
         " A.POSICAO_DESENHO, A.REVISAO_DESENHO, A.SUBTITULO, A.DT_PREV_CON_OS, A.DT_INICIO_PRESVISTO,"
         " A.QTDE_PECAS, K.PCP_OS_HR_RESTANTES, K.PCP_DT_INICIO_MINIMO, K.PCP_DT_PREVIS_ENT_PP_REST, " +
         d.BinaryToText("K.PCP_INFORMACOES_DDO") +
         " as PCP_INFORMACOES_DDO, coalesce(K.PCP_OS_PERCENTUAL, 0) as PCP_OS_PERCENTUAL, " +
         lista::PrimeiraTarefa(d, "A.COD_OS", "A.CODIGO") + " as SEQUENCIA" + kSubOrdensDaOrdem;
}

// Static and given its connection, so the list can be built without a request or a handler. An
// order without sub-orders gives a table with all its columns and no rows, and LinhasOS is not
// called.
MemTable ThreadMensagemServicoSupervisor::ListaOS(data::Connection& con, int codOs, int codEmpresa) {
  return lista::Montar(con, SqlListaOS(con.Dialect()), {{"COD_EMPRESA", codEmpresa}, {"COD_OS", codOs}},
                       {false, kLarguraLinha}, LinhasOS);
}

void ThreadMensagemServicoSupervisor::ListaOSAcao() {
  // Order first, then company: both are plain integers, so swapping them would still compile. A
  // text that is no integer gives order 0 or company 1.
  ResponderTabela(ListaOS(FConnection, StrToIntDef(FMensagem.Parametro1, 0), StrToIntDef(FMensagem.Parametro2, 1)));
}

void ThreadMensagemServicoSupervisor::ListaOSEstatisticas() {
  // The same two request parameters as the list, with the same defaults, so the bands count the
  // sub-orders that the list shows.
  ResponderTabela(FConnection.Query(SqlBandas(), {{"COD_EMPRESA", StrToIntDef(FMensagem.Parametro2, 1)},
                                                  {"COD_OS", StrToIntDef(FMensagem.Parametro1, 0)}}));
}

void ThreadMensagemServicoSupervisor::Estatisticas() {
  // Any negative number means all clients here, since the filter is added only from 0 upwards.
  const int cliente = StrToIntDef(FMensagem.Parametro1, -1);
  const TDateTime agora = lista::Agora();
  // Each bucket starts at the moment where the one before it ends, all derived from one reading of
  // the clock. Read on the 1st at 10:00, the limits are the 1st, 8th, 15th and 29th, each at
  // 10:00.
  const data::Params params{{"COD_EMPRESA", kEmpresa},
                            {"COD_CLIENTE", cliente},
                            {"ATRASADOS_DT_FINAL", Value::FromDateTime(agora)},
                            {"TAB_7DIAS_DT_INICIO", Value::FromDateTime(agora)},
                            {"TAB_7DIAS_DT_FINAL", Value::FromDateTime(agora + 7)},
                            {"TAB_14DIAS_DT_INICIO", Value::FromDateTime(agora + 7)},
                            {"TAB_14DIAS_DT_FINAL", Value::FromDateTime(agora + 14)},
                            {"TAB_28DIAS_DT_INICIO", Value::FromDateTime(agora + 14)},
                            {"TAB_28DIAS_DT_FINAL", Value::FromDateTime(agora + 28)},
                            {"TAB_POS28DIAS_DT_FINAL", Value::FromDateTime(agora + 28)}};
  ResponderTabela(FConnection.Query(SqlEstatisticas(cliente >= 0), params));
}

}  // namespace vyn
