// Closing production reports: each open row of TAPONTA_ABERTO becomes one
// production-hour record of TCTRL_PH, alone or with the machine's group.
//
// A close runs in one transaction: the records, the realised hours and the
// deletion of the open rows commit together. The closing-version mark is
// what claims a row: setting it locks the row until the commit, so a second
// close of the same report waits, then finds the row gone and does nothing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <random>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "core/register_log.h"
#include "core/regional.h"
#include "runtime/bl_funcoes_db.h"
#include "framework/data/connection/connection.h"
#include "framework/data/connection/transacao.h"
#include "production/bl_apontamento.h"

namespace vyn {
namespace {

// Another close took the reports first: roll back the claims and return.
struct NothingToClose {};

// Codes of a group list that one close takes (SQL Server binds at most
// 2,100 parameters to a statement).
constexpr size_t kMaxGrupo = 1000;

// Names only process, employee and machine, not the company, so it also matches reports with no
// company. Each statement that appends it must bind the three parameters that OwnKeys supplies.
const char* const kOwnRows =
    "COD_BARR = :COD_BARR and COD_FUNCIONARIO = :COD_FUNCIONARIO and COD_MAQUINA = :COD_MAQUINA";

// Callers add further parameters to the returned set with Set, such as VERSAO for a claim or
// K_EMPRESA and CODIGO for one exact row.
data::Params OwnKeys(const std::string& processo, int funcionario, int maquina) {
  return {{"COD_BARR", processo}, {"COD_FUNCIONARIO", int64_t{funcionario}}, {"COD_MAQUINA", int64_t{maquina}}};
}

// A code of a group list; blanks around it do not count.
std::optional<int64_t> ReadInteger(std::string_view text) { return TryStrToInt64(Trim(text)); }

// "CODIGO in (:C0, :C1, ...)" with the codes bound as integers.
std::string CodeList(const std::vector<int64_t>& codes, data::Params& params) {
  // Needs at least one code: an empty list would give "CODIGO in ()", which SQL Server rejects, so
  // FecharApontamento tests for that first. The parameters go into the caller's set beside those
  // it already holds, so that set must not use the names C0, C1 and so on for anything else.
  std::string in;
  for (size_t n = 0; n < codes.size(); ++n) {
    const std::string name = "C" + std::to_string(n);
    in += (n ? ", :" : ":") + name;
    params.Set(name, codes[n]);
  }
  return "CODIGO in (" + in + ")";
}

// Parts that are not integers are dropped without an error: "12", " 15" and "x" give 12 and 15.
// Duplicates stay, which does no harm inside an "in" list.
std::vector<int64_t> IntegerCodes(const std::vector<std::string>& parts) {
  std::vector<int64_t> codes;
  for (const std::string& p : parts)
    if (auto v = ReadInteger(p)) codes.push_back(*v);
  return codes;
}

// Rounds to four decimals, so 1.23456 becomes 1.2346. Prices and net hours both pass through here
// before they are stored.
double Round4(double v) { return std::nearbyint(v * 10000.0) / 10000.0; }

// A TDateTime counts days, and a day has 86,400,000 milliseconds. Comparing whole milliseconds
// keeps the tiny floating-point error of a date plus a time from making two equal instants look
// different.
int64_t Millis(TDateTime t) { return std::llround(t * 86400000.0); }

// Runs `body` in a transaction of its own (or in the caller's, when one is
// open); a deadlock victim starts over, when the other close has usually
// taken its reports already.
template <typename F>
auto Atomically(data::Connection& conn, F&& body) -> decltype(body()) {
  // The body can run more than once, so it must not carry state over from a failed run.
  // FecharReservados builds a new Reservados each time, and FecharJUV declares its flag inside the
  // body for the same reason.
  constexpr int kAttempts = 5;
  return data::Transacao::Repete(
      conn, data::Transacao::Modo::kJuntaSeAberta, kAttempts, std::forward<F>(body),
      [](int attempt, const data::DatabaseError&) {
        // A short pause of random length, so that the closes that collided
        // do not collide again.
        thread_local std::minstd_rand random{std::random_device{}()};
        // The range grows with the attempt: 5 to 24 ms for attempt 1, 5 to 44 ms for attempt 2.
        // The attempt number must be at least 1, since it is a factor of the divisor.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % (20 * attempt)));
        return true;
      },
      "Rollback do fechamento falhou: ");
}

// ---- the production-hour record ----

// Columns of the open row that the record takes from elsewhere (sub-selects
// or values of the close) rather than from the row.
const std::set<std::string>& NotCopied() {
  // Names are in upper case because InserirCtrlPH upper-cases a column name before looking it up.
  // A name listed here that CtrlPhInsert does not mention either, such as EXPORTADO or LOG, is
  // simply not written to the record. A new column of TAPONTA_ABERTO must be added here or as a
  // parameter of the insert, or every close fails with an exception.
  static const std::set<std::string> names = {
      "CODIGO",           "COD_FASE_COMPLETO",        "COD_OS_COMPLETO",          "N_SERIE",
      "N_PEDIDO",         "ID_FUNCIONARIO",           "FUNCIONARIO",              "MAQUINA",
      "TP_MAQUINA",       "SEQ_PROCESSO_PROD",        "POSICAO_DESENHO",          "IDENTIFICAO_FUNC",
      "MOTIVO_PARADA",    "HR_PREV_PROC",             "HR_REAL_PROC",             "SUBTITULO",
      "N_DESENHO",        "VL_TOTAL_CUSTO_REALIZADO", "VL_TOTAL_VENDA_REALIZADO", "EXPORTADO",
      "RETORNO_INTEGRACAO", "MSG_INTEGRACAO",         "LOG",                      "COD_APONT_SIMULTANEOS",
      "VERSAO"};
  return names;
}

// The insert statement together with what is needed to bind it: InserirCtrlPH walks `params` to
// give each parameter a typed NULL, then uses `names` to check that a column of the open row has a
// parameter.
struct RecordInsert {
  std::string sql;
  // Every parameter with the type its NULL stands for.
  std::vector<std::pair<std::string, FieldType>> params;
  std::set<std::string> names;
};

// Built on the first call and shared read-only afterwards; C++ guarantees that a local static is
// initialised once even when several threads arrive together.
const RecordInsert& CtrlPhInsert() {
  static const RecordInsert insert = [] {
    RecordInsert r;
    std::string columns, values;
    // Extends both lists in the same step, so the nth column stays paired with the nth value
    // whatever the order of the calls below.
    auto add = [&](const std::string& column, const std::string& value) {
      columns += (columns.empty() ? "" : ", ") + column;
      values += (values.empty() ? "" : ", ") + value;
    };
    // For a column bound directly from a parameter of the same name. Columns that go through `add`
    // alone get no parameter, so if the open row has them too they must be listed in NotCopied.
    auto param = [&](const std::string& name, FieldType type) {
      add(name, ":" + name);
      r.params.emplace_back(name, type);
      r.names.insert(name);
    };
    // These four tails finish a sub-select that the `add` calls below open with "(select
    // X.COLUMN"; the closing bracket is already in the tail. They reuse parameters the record
    // binds anyway, and a sub-select that finds no row stores NULL.
    const std::string funcionario =
        " from TFUNCION F where F.COD_EMPRESA = :COD_EMPRESA and F.CODIGO = :COD_FUNCIONARIO)";
    const std::string os =
        " from TOS_AUX A where A.COD_EMPRESA = :COD_EMPRESA and A.COD_OS = :COD_OS and A.CODIGO = :COD_OS_AUX)";
    const std::string tipo = " from TTP_MAQU T where T.COD_EMPRESA = :COD_EMPRESA and T.CODIGO = :COD_TP_MAQUINA)";
    const std::string processo = " from TPRO_PRO P where P.COD_EMPRESA = :COD_EMPRESA and P.CODIGO = :COD_BARR)";
    using enum FieldType;
    param("COD_EMPRESA", dtInt32);
    param("CODIGO", dtInt32);
    for (const char* n : {"CONNECT_ORIGEM", "COD_MAQUINA", "COD_TP_MAQUINA"}) param(n, dtInt32);
    param("COD_BARR", dtWideString);
    param("QTDE", dtDouble);
    for (const char* n : {"COD_OS", "COD_OS_AUX", "COD_FUNCIONARIO"}) param(n, dtInt32);
    param("DATA", dtDateTime);
    param("INICIO", dtDateTime);
    add("ID_FUNCIONARIO", "(select F.INDENTIFICACAO" + funcionario);
    add("COD_OS_COMPLETO", "(select A.COD_OS_COMPLETO" + os);
    add("FUNCIONARIO", "(select F.NOME" + funcionario);
    add("MAQUINA", "(select M.NOME from TMAQUINA M where M.COD_EMPRESA = :COD_EMPRESA and M.CODIGO = :COD_MAQUINA)");
    add("TP_MAQUINA", "(select T.TIPO" + tipo);
    add("SEQ_PROCESSO_PROD", "(select P.SEQ" + processo);
    add("POSICAO_DESENHO", "(select A.POSICAO_DESENHO" + os);
    add("IDENTIFICAO_FUNC", "(select F.INDENTIFICACAO" + funcionario);
    // This copy of the machine type's stop flag decides later whether the record counts:
    // AtualizarHorasRealizadas sums only records with MOTIVO_PARADA = 0 into the hours of the
    // process.
    add("MOTIVO_PARADA", "(select T.MOTIVO_PARADA" + tipo);
    add("HR_PREV_PROC", "(select P.TOTAL_HRS" + processo);
    // Reads the process hours as they stand at the insert. The realised hours are recomputed after
    // it, so this value does not yet include the record being written.
    add("HR_REAL_PROC", "(select P.HS_REALIZADAS" + processo);
    add("SUBTITULO", "(select A.SUBTITULO" + os);
    add("N_DESENHO", "(select A.N_DESENHO" + os);
    param("FIM", dtDateTime);
    param("DATA_FIM", dtDateTime);
    for (const char* n : {"TOTAL_HS", "TOTAL_HS_PARADA", "QTDETOTAL", "VL_CUSTO", "VL_VENDA"}) param(n, dtDouble);
    param("COD_TAB_PRECO", dtInt32);
    param("COD_APONT_SIMULTANEOS", dtWideString);
    // These six pairs must match kWindowColumns, whose names FecharApontamento sets on the row
    // before it is copied into the record.
    for (int i = 1; i <= 6; ++i) {
      param("PARADA" + std::to_string(i) + "_INI", dtDateTime);
      param("PARADA" + std::to_string(i) + "_FIM", dtDateTime);
    }
    for (int i = 1; i <= 10; ++i) param("CAMPOADICIONALFT_" + std::to_string(i), dtDouble);
    for (int i = 1; i <= 10; ++i) param("CAMPOADICIONALDT_" + std::to_string(i), dtDateTime);
    for (int i = 1; i <= 10; ++i) param("CAMPOADICIONALST_" + std::to_string(i), dtWideString);
    for (const char* n : {"FINALIZADO", "CONCLUIDO", "NAO_VERIFICAR", "TIPO_APONTAMENTO", "APONTAMENTO_MANUAL",
                          "COD_APS_TAPS_AUX", "QTDE_PECA_CONFORME", "QTDE_PECA_NAO_CONFORME",
                          "COD_TP_NAO_CONFORMIDADE"})
      param(n, dtInt32);
    for (int i = 1; i <= 5; ++i) param("CAMPO_ADICIONAL_" + std::to_string(i), dtWideString);
    param("VERSAO_APONT_ABERTURA", dtWideString);
    param("VERSAO_APONT_FECHAMENTO", dtWideString);
    r.sql = "insert into TCTRL_PH (" + columns + ")\nvalues (" + values + ")";
    return r;
  }();
  return insert;
}

// Indexed by pause window, then 0 for its start and 1 for its end. FecharApontamento uses the
// position in ParadasDia::Parada as the first index, so that list may hold at most six windows.
const char* const kWindowColumns[6][2] = {{"PARADA1_INI", "PARADA1_FIM"}, {"PARADA2_INI", "PARADA2_FIM"},
                                          {"PARADA3_INI", "PARADA3_FIM"}, {"PARADA4_INI", "PARADA4_FIM"},
                                          {"PARADA5_INI", "PARADA5_FIM"}, {"PARADA6_INI", "PARADA6_FIM"}};

}  // namespace

// ---- small routines ----

std::string BLApontamento::HorasParaTexto(double hours) {
  // The sign is taken off first so that the divisions work on a positive number: -1.5 gives
  // "-01:30:00". Hours are not wrapped at a day, so 125.25 gives "125:15:00".
  const bool negative = hours < 0;
  // Counted in whole milliseconds, so 1.99999999 h is 02:00:00 and not an
  // hour short.
  const long long ms = std::llround(std::fabs(hours) * 3600000.0);
  char text[48];
  std::snprintf(text, sizeof text, "%s%02lld:%02lld:%02lld", negative ? "-" : "", ms / 3600000,
                ms % 3600000 / 60000, ms % 60000 / 1000);
  return text;
}

// Empty parts in the middle are kept, but a separator at the end adds none: "12||15|" gives "12",
// "" and "15". The group lists built in FecharMembrosDoGrupo end in a separator and rely on this.
// Parts beyond `max` are dropped silently, and an empty text gives no parts.
std::vector<std::string> BLApontamento::QuebrarLista(const std::string& text, char separator, size_t max) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < text.size() && parts.size() < max) {
    const size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return parts;
}

// The price table counts only if TTP_HRAX links it to the given machine type; otherwise the price
// is 0 and the close goes on with zero cost and sale values.
double BLApontamento::ValorHora(data::Connection& pConnection, int pCodEmpresa, int pCodTpMaquina, int pCodTabela) {
  const MemTable t = pConnection.Query(
      "select H.VL_HORA from TTP_HORA H join TTP_HRAX X on X.COD_EMPRESA = H.COD_EMPRESA and X.COD_TP_HORA = H.CODIGO "
      "where H.COD_EMPRESA = :COD_EMPRESA and X.COD_TP_MAQUINA = :COD_TP_MAQUINA and H.CODIGO = :CODIGO",
      {{"COD_EMPRESA", int64_t{pCodEmpresa}}, {"COD_TP_MAQUINA", int64_t{pCodTpMaquina}}, {"CODIGO", int64_t{pCodTabela}}});
  return t.IsEmpty() ? 0 : Round4(t.Get(0, 0).AsFloat());
}

// Returns 0 for an unknown process. FecharApontamento passes the result to ValorHora in place of
// the machine type when the machine stands in setup.
int BLApontamento::TipoServicoProcesso(data::Connection& pConnection, int pCodEmpresa, const std::string& pCodProcesso) {
  const MemTable t = pConnection.Query(
      "select COD_TP_SERVICO from TPRO_PRO where COD_EMPRESA = :COD_EMPRESA and CODIGO = :CODIGO",
      {{"COD_EMPRESA", int64_t{pCodEmpresa}}, {"CODIGO", pCodProcesso}});
  return t.IsEmpty() ? 0 : static_cast<int>(t.Get(0, 0).AsInteger());
}

// The setting is read from the row of company 1 whatever company the report belongs to. Without
// that row nothing counts as setup.
bool BLApontamento::EhSetup(data::Connection& pConnection, int pCodTpMaquina) {
  const MemTable t = pConnection.Query("select COD_MOT_PAR_SETUP from TCFG_SER where COD_EMPRESA = 1");
  return !t.IsEmpty() && t.Get(0, 0).AsInteger() == pCodTpMaquina;
}

// The pointer refers to an element of the caller's list, so it is valid only while that list lives
// unchanged. If a process appears twice, the first entry wins.
const JUVObjects::ProcessoProdutivo* BLApontamento::EntradaDoProcesso(const Processos& processos,
                                                                      const std::string& codProcesso) {
  for (const auto& p : processos)
    if (p.Codigo == codProcesso) return &p;
  return nullptr;
}

// Decides what a process missing from the list gets. An empty list means default counts, and so
// does a list whose last entry has -1 in all three fields. With any other list the exception
// aborts the whole close, so no member of a group is recorded without its counts.
BLApontamento::Pecas BLApontamento::PecasSemEntrada(const Processos& processos) {
  if (processos.empty()) return {};
  const auto& last = processos.back();
  if (last.QtdeConforme == -1 && last.QtdeNaoConforme == -1 && last.CodNaoConforme == -1) return {};
  throw std::runtime_error("Processo não encontrado!");
}

BLApontamento::Pecas BLApontamento::PecasDoProcesso(const Processos& processos, const std::string& codProcesso) {
  const auto* p = EntradaDoProcesso(processos, codProcesso);
  return p ? Pecas{p->QtdeConforme, p->QtdeNaoConforme, p->CodNaoConforme} : PecasSemEntrada(processos);
}

// Deleting no row counts as a failure: the exception rolls back the record written for this
// report, which would otherwise stand for a report that something else had removed.
void BLApontamento::ExcluirAberto(data::Connection& pConnection, const Chave& aberto) {
  if (pConnection.Execute("delete from TAPONTA_ABERTO where COD_EMPRESA = :COD_EMPRESA and CODIGO = :CODIGO",
                          {{"COD_EMPRESA", aberto.empresa}, {"CODIGO", aberto.codigo}}) == 0)
    throw std::runtime_error("Erro ao fechar apontamento!");
}

void BLApontamento::ExcluirAbertos(data::Connection& pConnection, const std::vector<Chave>& abertos) {
  for (const Chave& a : abertos) ExcluirAberto(pConnection, a);
}

// Only the code selects the row; process, employee and machine serve the log line alone. The
// delete repeats the company test, so a report that has received a company in the meantime
// survives, and nothing is logged for it.
void BLApontamento::ExcluirSemEmpresa(data::Connection& pConnection, const Value& codigo,
                                      const std::string& pCodProcesso, const Value& pCodFuncionario,
                                      const Value& pCodMaquina) {
  if (pConnection.Execute("delete from TAPONTA_ABERTO where CODIGO = :CODIGO and (COD_EMPRESA is null or "
                          "COD_EMPRESA = 0)",
                          {{"CODIGO", codigo}}) > 0)
    RegisterLog::Log("Apontamento aberto sem empresa excluído: código " + codigo.AsString() + ", processo " +
                         pCodProcesso + ", funcionário " + pCodFuncionario.AsString() + ", máquina " +
                         pCodMaquina.AsString(),
                     LogColor::clRed);
}

void BLApontamento::LimparAbertosSemEmpresa(data::Connection& pConnection, const std::string& pCodProcesso,
                                            int pCodFuncionario, int pCodMaquina) {
  // Only the reports this close was asked for: a report of an unknown
  // process stays until its own close.
  const data::Params keys = OwnKeys(pCodProcesso, pCodFuncionario, pCodMaquina);
  // FecharTodos calls this before it starts its own transaction, so a rollback of that transaction
  // does not bring these rows back.
  const MemTable rows = pConnection.Query(
      std::string("select CODIGO from TAPONTA_ABERTO where (COD_EMPRESA is null or COD_EMPRESA = 0) and ") + kOwnRows,
      keys);
  for (size_t r = 0; r < rows.RowCount(); ++r)
    ExcluirSemEmpresa(pConnection, rows.Get(r, 0), pCodProcesso, Value(int64_t{pCodFuncionario}),
                      Value(int64_t{pCodMaquina}));
}

// ---- realised hours ----

void BLApontamento::AtualizarHorasRealizadas(data::Connection& pConnection, int pCodEmpresa,
                                             const std::string& pCodProcesso, int pCodTpMaquina, double pTotalHs,
                                             double /*pTotalHsParada*/) {
  // Recomputes the sums from TCTRL_PH instead of adding to them, so running it twice leaves the
  // same result. The new record must already be inserted in the same transaction, or its hours are
  // missing from both sums. An unknown process changes nothing.
  const MemTable p = pConnection.Query(
      "select COD_EMPRESA, COD_OS, COD_OS_AUX, CODIGO, AUT_ from TPRO_PRO where COD_EMPRESA = :COD_EMPRESA and "
      "CODIGO = :CODIGO",
      {{"COD_EMPRESA", int64_t{pCodEmpresa}}, {"CODIGO", pCodProcesso}});
  if (p.IsEmpty()) return;
  const Value empresa = p.Get(0, "COD_EMPRESA"), os = p.Get(0, "COD_OS"), osAux = p.Get(0, "COD_OS_AUX");
  const data::Params subOrder{{"COD_EMPRESA", empresa}, {"COD_OS", os}, {"COD_OS_AUX", osAux}};
  // Closes of one sub-order take turns from here to their commit, so each
  // sum below counts the other's record and no estimate row is added twice.
  pConnection.Query(
      pConnection.Dialect().LockRowsSql("TOS_AUX", "COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and "
                                                   "CODIGO = :COD_OS_AUX"),
      subOrder);

  // Stop records are left out here, whereas the TESTI_HS sum further down takes all records of the
  // sub-order and machine type. A sum over no records is NULL, which AsFloat(0) turns into 0.
  const double realizadas = pConnection
                                .QueryValue("select sum(TOTAL_HS) from TCTRL_PH where COD_EMPRESA = :COD_EMPRESA and "
                                            "COD_BARR = :COD_BARR and MOTIVO_PARADA = 0",
                                            {{"COD_EMPRESA", empresa}, {"COD_BARR", pCodProcesso}})
                                .AsFloat(0);
  // The same figure is stored as a number and as text, for example 1.5 and "01:30:00".
  data::Params hs{{"HS_REALIZADAS", realizadas},
                  {"HS_REALIZADAS_TIME", HorasParaTexto(realizadas)},
                  {"COD_EMPRESA", empresa},
                  {"COD_OS", os},
                  {"COD_OS_AUX", osAux},
                  {"CODIGO", p.Get(0, "CODIGO")}};
  // In SQL a comparison with NULL is not true, so an empty AUT_ needs "is null"; "AUT_ = :AUT_"
  // with a NULL bound would update no row.
  std::string aut = "AUT_ is null";
  if (!p.Get(0, "AUT_").IsNull()) {
    aut = "AUT_ = :AUT_";
    hs.Set("AUT_", p.Get(0, "AUT_"));
  }
  pConnection.Execute(
      "update TPRO_PRO set HS_REALIZADAS = :HS_REALIZADAS, HS_REALIZADAS_TIME = :HS_REALIZADAS_TIME where "
      "COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX and CODIGO = :CODIGO and " +
          aut,
      hs);

  data::Params estimate = subOrder;
  estimate.Set("COD_TP_MAQUINA", int64_t{pCodTpMaquina});
  const int64_t updated = pConnection.Execute(
      "update TESTI_HS set HORAS_REALIZADAS = (select sum(C.TOTAL_HS) from TCTRL_PH C where C.COD_EMPRESA = "
      ":COD_EMPRESA and C.COD_OS = :COD_OS and C.COD_OS_AUX = :COD_OS_AUX and C.COD_TP_MAQUINA = :COD_TP_MAQUINA) "
      "where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX and COD_TP_MAQUINA = "
      ":COD_TP_MAQUINA",
      estimate);
  // Zero rows updated means that the sub-order has no estimate row for this machine type yet, so
  // one is added below with the hours the caller passed.
  if (updated != 0) return;
  estimate.Set("CODIGO", UBLFuncoes::IncrementoTabela(pConnection, "TESTI_HS"));
  estimate.Set("HORAS_REALIZADAS", pTotalHs);
  pConnection.Execute(
      "insert into TESTI_HS (COD_EMPRESA, COD_OS, COD_OS_AUX, CODIGO, COD_TP_MAQUINA, MOTIVO_PARADA, TIPO_MAQUINA, "
      "HORAS_REALIZADAS) values (:COD_EMPRESA, :COD_OS, :COD_OS_AUX, :CODIGO, :COD_TP_MAQUINA, (select "
      "T.MOTIVO_PARADA from TTP_MAQU T where T.COD_EMPRESA = :COD_EMPRESA and T.CODIGO = :COD_TP_MAQUINA), (select "
      "T.TIPO from TTP_MAQU T where T.COD_EMPRESA = :COD_EMPRESA and T.CODIGO = :COD_TP_MAQUINA), :HORAS_REALIZADAS)",
      estimate);
}

// Works in two passes: first every record gets the group mark and is read back, then the realised
// hours are recomputed. The mark lists the new record codes, so 501 and 502 give "501|502"; it
// replaces the list of open-report codes that InserirCtrlPH stored. The records must exist, but
// the open rows may already be gone.
void BLApontamento::MarcarSimultaneos(data::Connection& pConnection, const std::vector<Chave>& registros) {
  if (registros.empty()) return;
  std::string group;
  for (const Chave& r : registros) group += (group.empty() ? "" : "|") + std::to_string(r.codigo);
  // What the second pass needs from each record, held in memory so that the records can be sorted
  // by sub-order before any sub-order is locked.
  struct Registro {
    int64_t empresa, os, osAux;
    std::string processo;
    int tipo;
    double horas, parada;
  };
  std::vector<Registro> lidos;
  for (const Chave& r : registros) {
    const data::Params key{{"COD_EMPRESA", r.empresa}, {"CODIGO", r.codigo}, {"GRUPO", group}};
    pConnection.Execute(
        "update TCTRL_PH set COD_APONT_SIMULTANEOS = :GRUPO where COD_EMPRESA = :COD_EMPRESA and CODIGO = :CODIGO", key);
    const MemTable t = pConnection.Query(
        "select COD_OS, COD_OS_AUX, COD_BARR, COD_TP_MAQUINA, TOTAL_HS, TOTAL_HS_PARADA from TCTRL_PH where "
        "COD_EMPRESA = :COD_EMPRESA and CODIGO = :CODIGO",
        key);
    if (t.IsEmpty()) continue;
    lidos.push_back({r.empresa, t.Get(0, "COD_OS").AsInteger(), t.Get(0, "COD_OS_AUX").AsInteger(),
                     t.Get(0, "COD_BARR").AsString(), static_cast<int>(t.Get(0, "COD_TP_MAQUINA").AsInteger()),
                     t.Get(0, "TOTAL_HS").AsFloat(), t.Get(0, "TOTAL_HS_PARADA").AsFloat()});
  }
  // Sub-orders are locked in one order by every close, so two groups that
  // share some never wait on each other in a circle.
  std::stable_sort(lidos.begin(), lidos.end(), [](const Registro& a, const Registro& b) {
    // Orders by company, then order, then sub-order, the same three values that
    // AtualizarHorasRealizadas locks by. The stable sort keeps the closing order among records of
    // one sub-order.
    return std::tie(a.empresa, a.os, a.osAux) < std::tie(b.empresa, b.os, b.osAux);
  });
  // A new estimate row starts from the record's own hours, as after a single
  // close; the next close recomputes it from the records anyway.
  for (const Registro& r : lidos)
    AtualizarHorasRealizadas(pConnection, static_cast<int>(r.empresa), r.processo, r.tipo, r.horas, r.parada);
}

// ---- one report ----

int BLApontamento::InserirCtrlPH(data::Connection& pConnection, const MemTable& row, const Pecas& pecas,
                                 const CamposAdc& campos, const std::string& pCodApontamentosSimultaneos,
                                 const std::string& pVersao) {
  // Values are laid down in layers, each overwriting the one before: typed NULLs, then the open
  // row, then what the close itself decides. The order of these blocks therefore matters; copying
  // the row last would undo the counts and the version.
  const RecordInsert& insert = CtrlPhInsert();
  data::Params params;
  // Every parameter of the statement must be bound even when the open row lacks the column or
  // holds NULL there.
  for (const auto& [name, type] : insert.params) params.SetNull(name, type);
  for (size_t c = 0; c < row.ColumnCount(); ++c) {
    const std::string name = UpperCase(row.Columns()[c].name);
    if (NotCopied().count(name)) continue;
    // The record must hold everything the open row holds.
    if (!insert.names.count(name))
      throw data::DatabaseError("TCTRL_PH: column '" + name +
                                "' of TAPONTA_ABERTO has no parameter in the insert");
    const Value& v = row.Get(0, c);
    if (v.IsNull()) continue;  // keeps the parameter's type
    params.Set(name, v);
  }
  int64_t codigo = 0;
  {
    // Threads that share this lock draw their TCTRL_PH codes one after another. It is released
    // before the insert, so it is not held while the record is written.
    std::lock_guard lock(ProductionHourCodeLock());
    codigo = UBLFuncoes::IncrementoTabela(pConnection, "TCTRL_PH");
  }
  params.Set("CODIGO", codigo);
  params.Set("COD_APONT_SIMULTANEOS", Trim(pCodApontamentosSimultaneos).empty() ? "" : pCodApontamentosSimultaneos);
  params.Set("QTDE_PECA_CONFORME", int64_t{pecas.conforme});
  params.Set("QTDE_PECA_NAO_CONFORME", int64_t{pecas.naoConforme});
  params.Set("COD_TP_NAO_CONFORMIDADE", int64_t{pecas.codConforme});
  // Index 0 fills CAMPO_ADICIONAL_1. An empty entry does not clear anything: the value copied from
  // the open row stays.
  for (size_t i = 0; i < campos.size(); ++i)
    if (!campos[i].empty()) params.Set("CAMPO_ADICIONAL_" + std::to_string(i + 1), campos[i]);
  // Overwrites whatever closing mark was copied from the open row, so the record carries the
  // version passed by the caller, which is an empty text for FecharJUV.
  params.Set("VERSAO_APONT_FECHAMENTO", pVersao);
  pConnection.Execute(insert.sql, params);
  return static_cast<int>(codigo);
}

// Reads the open row, works out start, end, price and hours, writes them back and creates the
// record from that same row in memory; it returns the record's code. It does not delete the open
// row itself: a single close does so through `antesDasHoras`, a group's caller after this returns.
// It needs a transaction around it, since a failure after the first write must undo all of them.
int BLApontamento::FecharApontamento(data::Connection& pConnection, const Chave& aberto,
                                     const std::string& pCodProcesso, int pCodFuncionario, int pCodMaquina,
                                     TDateTime pDataFim, double pQtde,
                                     const std::string& pCodApontamentosSimultaneos, const Pecas& pecas,
                                     const CamposAdc& campos, const std::string& pVersao,
                                     const std::function<void()>& antesDasHoras) {
  data::Params keys = OwnKeys(pCodProcesso, pCodFuncionario, pCodMaquina);
  keys.Set("K_EMPRESA", aberto.empresa);
  keys.Set("CODIGO", aberto.codigo);
  MemTable row = pConnection.Query(
      std::string("select * from TAPONTA_ABERTO where COD_EMPRESA = :K_EMPRESA and CODIGO = :CODIGO and ") + kOwnRows,
      keys);
  if (row.IsEmpty()) throw std::runtime_error("Apontamento não encontrado!");
  const Value empresaValue = row.Get(0, "COD_EMPRESA");
  const int empresa = static_cast<int>(empresaValue.AsInteger());

  ParadasDia paradas;
  DefineParadas(pConnection, empresa, pCodFuncionario, paradas);

  const MemTable os = pConnection.Query(
      "select A.COD_TP_HORA, A.COD_OS_COMPLETO from TPRO_PRO P join TOS_AUX A on A.COD_EMPRESA = P.COD_EMPRESA and "
      "A.COD_OS = P.COD_OS and A.CODIGO = P.COD_OS_AUX where P.CODIGO = :CODIGO",
      {{"CODIGO", pCodProcesso}});
  if (os.IsEmpty()) throw std::runtime_error("Registro na TOS_AUX não encontrado!");

  // The date comes from DATA and the time of day from INICIO. Each is cut to its own half first,
  // so a stray time in DATA or date in INICIO cannot shift the start.
  TDateTime inicio = DateOf(row.Get(0, "DATA").AsDateTime()) + TimeOf(row.Get(0, "INICIO").AsDateTime());
  const bool single = Trim(pCodApontamentosSimultaneos).empty();
  if (!single) {
    // The group starts with its earliest member.
    const std::vector<int64_t> codes = IntegerCodes(QuebrarLista(pCodApontamentosSimultaneos, '|', kMaxGrupo));
    // A list without any readable code leaves the report's own start in place. Otherwise all
    // members share the earliest start, which works only while every member's open row still
    // exists; this is why the group closes delete the rows after the last member and not one by
    // one.
    if (!codes.empty()) {
      data::Params p{{"COD_MAQUINA", int64_t{pCodMaquina}}};
      const std::string in = CodeList(codes, p);
      const MemTable first = pConnection.Query(
          "select DATA, INICIO from TAPONTA_ABERTO where " + in + " and COD_MAQUINA = :COD_MAQUINA order by DATA, INICIO",
          p);
      if (!first.IsEmpty())
        inicio = DateOf(first.Get(0, "DATA").AsDateTime()) + TimeOf(first.Get(0, "INICIO").AsDateTime());
    }
  }

  TDateTime fim = pDataFim;
  // A start after the end is accepted only for the employee configured for unattended machines;
  // for anybody else the close fails. Equal instants pass and give an interval of zero length.
  if (Millis(inicio) > Millis(fim)) {
    const Value unattended =
        pConnection.QueryValue("select COD_FUN_MAQ_DESASSISTIDA from TCFG_SER where COD_EMPRESA = 1");
    if (unattended.IsNull() || unattended.AsInteger() != pCodFuncionario)
      throw std::runtime_error("A data e hora de inicio do apontamento é maior que a data e hora final.");
    // The interval becomes one second long: a start at 10:00:00 with an end at 09:59:00 is closed
    // at 10:00:01.
    fim = inicio + 1.0 / 86400.0;
  }

  const int tpMaquina = static_cast<int>(row.Get(0, "COD_TP_MAQUINA").AsInteger());
  const Value tabela = os.Get(0, "COD_TP_HORA");
  // A machine in setup is priced by the service type of the process instead of its own type. Only
  // the price lookup uses `tipo`; the record and the realised hours keep `tpMaquina`.
  const int tipo = EhSetup(pConnection, tpMaquina) ? TipoServicoProcesso(pConnection, empresa, pCodProcesso) : tpMaquina;
  const double valor = ValorHora(pConnection, empresa, tipo, static_cast<int>(tabela.AsInteger()));
  const double pecasRow = row.Get(0, "QTDE").AsFloat();
  // The pause time of all windows is added up first and then taken off the gross hours: 8 gross
  // hours with 1.5 of pauses give 6.5. Both helper calls must receive the same interval and the
  // same two piece counts, or the difference would mix two bases.
  double parada = 0;
  for (const RParada& w : paradas.Parada)
    parada += ParadaApontamento(DateOf(inicio), TimeOf(inicio), DateOf(fim), TimeOf(fim), w.Ini, w.Fim, pecasRow, pQtde);
  const double horas =
      Round4(HorasApontamento(DateOf(inicio), TimeOf(inicio), DateOf(fim), TimeOf(fim), pecasRow, pQtde) - parada);

  // The row as the close leaves it, then written back.
  // (column, value, the type a NULL stands for)
  struct Change {
    // Serves as the column name and as the parameter name in the update. Only string literals are
    // put here, so the pointer stays valid.
    const char* column;
    Value value;
    FieldType nullType = FieldType::dtDateTime;
  };
  // This one list drives the update's text, its parameters and the row in memory, so the open row
  // and the record built from it cannot differ. The one hourly price goes to both VL_CUSTO and
  // VL_VENDA, and start and end are each split into a date column and a time column.
  std::vector<Change> changes = {
      {"COD_OS_COMPLETO", os.Get(0, "COD_OS_COMPLETO"), FieldType::dtWideString},
      {"COD_TAB_PRECO", tabela, FieldType::dtInt32},
      {"VL_CUSTO", Value(valor)},
      {"VL_VENDA", Value(valor)},
      {"FIM", Value::FromDateTime(TimeOf(fim))},
      {"DATA_FIM", Value::FromDateTime(DateOf(fim))},
      {"QTDETOTAL", Value(pQtde)},
      {"DATA", Value::FromDateTime(DateOf(inicio))},
      {"INICIO", Value::FromDateTime(TimeOf(inicio))},
      {"COD_APONT_SIMULTANEOS", Value(pCodApontamentosSimultaneos)},
      {"TOTAL_HS", Value(horas)},
      {"TOTAL_HS_PARADA", Value(parada)}};
  for (size_t i = 0; i < paradas.Parada.size(); ++i) {
    changes.push_back({kWindowColumns[i][0], Value::FromDateTime(paradas.Parada[i].Ini)});
    changes.push_back({kWindowColumns[i][1], Value::FromDateTime(paradas.Parada[i].Fim)});
  }
  std::string sets;
  data::Params update{{"K_EMPRESA", empresaValue}, {"K_CODIGO", aberto.codigo}};
  // The value must be bound before it is moved into the row, because the move may leave it empty.
  for (Change& c : changes) {
    sets += std::string(sets.empty() ? "" : ", ") + c.column + " = :" + c.column;
    if (c.value.IsNull())
      update.SetNull(c.column, c.nullType);
    else
      update.Set(c.column, c.value);
    row.Set(0, c.column, std::move(c.value));
  }
  if (pConnection.Execute("update TAPONTA_ABERTO set " + sets + " where COD_EMPRESA = :K_EMPRESA and CODIGO = :K_CODIGO",
                          update) == 0)
    throw std::runtime_error("Apontamento não encontrado!");

  const int codigo = InserirCtrlPH(pConnection, row, pecas, campos, pCodApontamentosSimultaneos, pVersao);
  // For a single close the hook runs between the record and the realised hours, which lock the
  // sub-order. A group skips both steps here; FecharTodos does them for all members afterwards,
  // through ExcluirAbertos and MarcarSimultaneos.
  if (single && antesDasHoras) antesDasHoras();
  if (single) AtualizarHorasRealizadas(pConnection, empresa, pCodProcesso, tpMaquina, horas, parada);
  return codigo;
}

// ---- the public entries ----

void BLApontamento::FecharTodos(data::Connection& pConnection, ClientProtocol* pMsgServer,
                                const std::string& pProcessoProdutivo, int pCodFuncionario, int pCodMaquina,
                                TDateTime pDataFim, int pQtdePecas, const std::string& pCodApontamentosSimultaneos,
                                int pConforme, int pNaoConforme, int pCodConforme, const CamposAdc& campos,
                                const std::string& pVersao, const std::string& /*pLog*/,
                                const Processos& pProcessos) {
  // Passed by reference down to Reservados, which changes it as it goes, so after an exception it
  // still holds the step that was running.
  std::string step = "1";
  // An end of 0 means now. It is fixed once here, so all members of a group and all repeated
  // attempts use the same end.
  const TDateTime fim = pDataFim != 0 ? pDataFim : Agora();
  step = "2";
  LimparAbertosSemEmpresa(pConnection, pProcessoProdutivo, pCodFuncionario, pCodMaquina);
  step = "3";
  const data::Params keys = OwnKeys(pProcessoProdutivo, pCodFuncionario, pCodMaquina);
  bool refresh = false;
  try {
    // This read claims nothing: it only collects candidates, and another close may take them
    // before the transaction starts. The claims inside the transaction decide. If no report is
    // free, the call ends silently, without a status update.
    const MemTable freeRows =
        pConnection.Query(std::string("select COD_EMPRESA, CODIGO from TAPONTA_ABERTO where ") + kOwnRows +
                              " and VERSAO_APONT_FECHAMENTO is null order by CODIGO",
                          keys);
    if (freeRows.IsEmpty()) return;
    std::vector<Chave> candidatos;
    for (size_t r = 0; r < freeRows.RowCount(); ++r)
      candidatos.push_back({freeRows.Get(r, 0).AsInteger(), freeRows.Get(r, 1).AsInteger()});
    const Fechamento fechamento{.processoProdutivo = pProcessoProdutivo,
                                .codFuncionario = pCodFuncionario,
                                .codMaquina = pCodMaquina,
                                .fim = fim,
                                .qtdePecas = pQtdePecas,
                                .codApontamentosSimultaneos = pCodApontamentosSimultaneos,
                                .pecas = Pecas{pConforme, pNaoConforme, pCodConforme},
                                .campos = campos,
                                .versao = pVersao,
                                .processos = pProcessos,
                                .candidatos = candidatos};
    refresh = Atomically(pConnection, [&] { return FecharReservados(pConnection, fechamento, step); });
  } catch (const NothingToClose&) {
    return;
  } catch (const std::exception& e) {
    // With no transaction left open, any closing mark still on the caller's reports is cleared,
    // since a marked report would not be found by the next close. Inside a caller's transaction
    // nothing is written, because that transaction belongs to the caller. If the clearing fails it
    // is only logged, so that the first error is the one reported.
    if (!pConnection.InTransaction()) {
      try {
        pConnection.Execute(std::string("update TAPONTA_ABERTO set VERSAO_APONT_FECHAMENTO = null where ") + kOwnRows,
                            keys);
      } catch (const std::exception& again) {
        RegisterLog::Log(std::string("FecharTodos: marca de fechamento não foi limpa: ") + again.what(),
                         LogColor::clRed);
      }
    }
    // Every failure leaves as a std::runtime_error with the step and the original text, so callers
    // cannot tell a database error from another by its type.
    throw std::runtime_error("FecharTodos Error Trace: " + step + " Excpetion:" + e.what());
  }
  // After the commit, so the watchers read what was closed. A failing
  // commit was traced with the step of the last statement it would have
  // kept; nothing after it is traced, since the close stands.
  if (refresh) AtualizarStatusMaquina(pMsgServer, pCodMaquina);
}

// The closes of reports already seen free, step by step; `step_` names the
// statement running, for the error trace of FecharTodos.
class BLApontamento::Reservados {
 public:
  // Keeps references to `fechamento` and `step`, so both must outlive the object. `keys_` and
  // `machine_` are filled from `f_`, which works because `f_` is declared before them and members
  // are initialised in the order of declaration.
  Reservados(data::Connection& connection, const Fechamento& fechamento, std::string& step)
      : conn_(connection),
        f_(fechamento),
        step_(step),
        keys_(OwnKeys(f_.processoProdutivo, f_.codFuncionario, f_.codMaquina)),
        machine_{{"COD_MAQUINA", int64_t{f_.codMaquina}}, {"VERSAO", f_.versao}} {
    keys_.Set("VERSAO", f_.versao);
  }

  // The caller's group.
  bool FecharLista() {
    // The caller's own reports are claimed first, even those missing from the list; if none is
    // left, the exception ends the close before any listed code is touched. Each report closed
    // through the list is then struck from `own`, and what remains there is released.
    std::vector<Chave> own = ReservarProprios();
    const std::vector<std::string> parts = CodigosDaLista();
    step_ = "6";
    Fechados feitos;
    std::set<int64_t> seen;
    for (const std::string& part : parts) {
      const auto code = ReadInteger(part);
      if (!code || !seen.insert(*code).second) continue;  // a code listed twice is closed once
      if (FecharDaLista(*code, feitos))
        own.erase(std::remove_if(own.begin(), own.end(), [&](const Chave& a) { return a.codigo == *code; }),
                  own.end());
    }
    // The open rows go before the realised hours take the sub-orders'
    // locks; the marking reads only the records.
    step_ = "8";
    // A list that names no open report of the machine (stale, or only
    // other machines' codes) has closed nothing: the caller must hear it,
    // with its own report left open and free by the rollback.
    if (feitos.closed.empty()) throw std::runtime_error("Erro ao fechar apontamento!");
    // Only the members closed here: a code of another machine, or one
    // already gone, is not this close's to delete.
    ExcluirAbertos(conn_, feitos.closed);
    Liberar(own);  // the caller's reports outside its list stay open, free
    step_ = "7";
    MarcarSimultaneos(conn_, feitos.records);
    step_ = "8";
    return true;
  }

  // True when the machine closes the caller's report alone.
  bool FechaSozinho() {
    step_ = "11";
    const MemTable flags = conn_.Query(
        "select EXECUTA_VARIOS_SERVICOS, NAO_FECHAR_TODOS_APONTAME from TMAQUINA where COD_EMPRESA = :COD_EMPRESA and "
        "INATIVO <> 1 and CODIGO = :CODIGO",
        {{"COD_EMPRESA", f_.candidatos.front().empresa}, {"CODIGO", int64_t{f_.codMaquina}}});
    step_ = "12";
    // A machine that is not found, or is inactive, reads as 0 and 0 and closes alone. With several
    // services allowed, 1 and 1 also closes alone, while 1 and 0 takes the whole group.
    const int64_t variosServicos = flags.IsEmpty() ? 0 : flags.Get(0, 0).AsInteger();
    const int64_t naoFecharTodos = flags.IsEmpty() ? 0 : flags.Get(0, 1).AsInteger();
    step_ = "13";
    return variosServicos == 0 || (variosServicos == 1 && naoFecharTodos == 1);
  }

  bool FecharUnico() {
    // Closes one report even if the caller has several free ones; the others stay open and
    // unmarked.
    const Chave aberto = ReservarPrimeiro();
    step_ = "14";
    // The quantity comes from the report's own QTDE and not from `f_.qtdePecas`. The row is
    // certain to be found, because the claim just made has it locked.
    const MemTable r = conn_.Query(
        "select COD_BARR, COD_FUNCIONARIO, COD_MAQUINA, QTDE from TAPONTA_ABERTO where COD_EMPRESA = :COD_EMPRESA and "
        "CODIGO = :CODIGO",
        {{"COD_EMPRESA", aberto.empresa}, {"CODIGO", aberto.codigo}});
    // The open row goes before the realised hours take the sub-order's
    // lock: the same close, the lock held for one statement less.
    FecharApontamento(conn_, aberto, r.Get(0, "COD_BARR").AsString(),
                      static_cast<int>(r.Get(0, "COD_FUNCIONARIO").AsInteger()),
                      static_cast<int>(r.Get(0, "COD_MAQUINA").AsInteger()), f_.fim, r.Get(0, "QTDE").AsFloat(), "",
                      f_.pecas, f_.campos, f_.versao, [&] {
                        step_ = "15";
                        ExcluirAberto(conn_, aberto);
                        step_ = "14";
                      });
    step_ = "15";
    return true;
  }

  // The machine's whole group, whoever opened its reports. One statement
  // claims them all, so two group closes of the machine take turns.
  bool FecharGrupo() {
    // Unlike Reservar, this does not ask for a free mark: it overwrites any mark on the machine's
    // rows, and LerGrupo then reads back the rows that carry this version.
    step_ = "4";
    conn_.Execute("update TAPONTA_ABERTO set VERSAO_APONT_FECHAMENTO = :VERSAO where COD_MAQUINA = :COD_MAQUINA",
                  machine_);
    const MemTable group = LerGrupo();
    // The sum must be complete before the first member is closed, as each member receives the
    // group's total as its quantity. With reports of 10 and 30 pieces, both are closed with 40.
    double total = 0;
    const std::vector<size_t> members = MembrosDoGrupo(group, total);
    const Fechados feitos = FecharMembrosDoGrupo(group, members, total);
    // As in the caller's group: the open rows first.
    step_ = "23";
    ExcluirAbertos(conn_, feitos.closed);
    step_ = "22";
    MarcarSimultaneos(conn_, feitos.records);
    step_ = "23";
    return true;
  }

 private:
  // The records written and the open reports they close.
  struct Fechados {
    // The two lists hold codes of different tables: `records` has TCTRL_PH codes for
    // MarcarSimultaneos, `closed` has TAPONTA_ABERTO codes for ExcluirAbertos. They must not be
    // swapped.
    std::vector<Chave> records, closed;
  };

  static bool SemEmpresa(const Value& empresa) { return empresa.IsNull() || empresa.AsInteger() == 0; }

  // Claims one of the reports seen free; false when another close has it.
  bool Reservar(const Chave& a) {
    // Testing for a free mark and setting it happen in one statement, and the row count tells who
    // won. Of two closes after the same report, the second waits for the lock, then matches no row
    // and gets false.
    data::Params p = keys_;
    p.Set("COD_EMPRESA", a.empresa);
    p.Set("CODIGO", a.codigo);
    return conn_.Execute(std::string("update TAPONTA_ABERTO set VERSAO_APONT_FECHAMENTO = :VERSAO where "
                                     "COD_EMPRESA = :COD_EMPRESA and CODIGO = :CODIGO and "
                                     "VERSAO_APONT_FECHAMENTO is null and ") +
                             kOwnRows,
                         p) > 0;
  }

  void Liberar(const std::vector<Chave>& abertos) {
    // Needed because the transaction is going to commit: a mark left behind would hide the report
    // from the search for free rows in FecharTodos.
    for (const Chave& a : abertos)
      conn_.Execute("update TAPONTA_ABERTO set VERSAO_APONT_FECHAMENTO = null where COD_EMPRESA = :COD_EMPRESA "
                    "and CODIGO = :CODIGO",
                    {{"COD_EMPRESA", a.empresa}, {"CODIGO", a.codigo}});
  }

  // Every report of the caller still free.
  std::vector<Chave> ReservarProprios() {
    step_ = "4";
    std::vector<Chave> own;
    // The candidates were read in the order of CODIGO, so two closes of the same reports claim
    // them in the same order.
    for (const Chave& a : f_.candidatos)
      if (Reservar(a)) own.push_back(a);
    if (own.empty()) throw NothingToClose{};
    return own;
  }

  // The first report of the caller still free.
  Chave ReservarPrimeiro() {
    step_ = "4";
    for (const Chave& a : f_.candidatos)
      if (Reservar(a)) return a;
    throw NothingToClose{};
  }

  std::vector<std::string> CodigosDaLista() {
    step_ = "5";
    const std::string& list = f_.codApontamentosSimultaneos;
    std::vector<std::string> parts = QuebrarLista(list, '|', kMaxGrupo);
    // The second split allows one part more, which tells a list of exactly 1000 codes from a
    // longer one; only the longer one is logged.
    if (parts.size() == kMaxGrupo && QuebrarLista(list, '|', kMaxGrupo + 1).size() > kMaxGrupo)
      RegisterLog::Log("FecharTodos: lista de apontamentos simultâneos com mais de 1000 códigos; fechados os 1000 "
                       "primeiros",
                       LogColor::clRed);
    return parts;
  }

  // One code of the caller's list; true when it closed a report of it.
  bool FecharDaLista(int64_t code, Fechados& feitos) {
    // The claim below does not require a free mark, because ReservarProprios may already have
    // marked this very report. The machine condition is what keeps codes of other machines out.
    data::Params p = machine_;
    p.Set("CODIGO", code);
    // Locks the member; one another close already deleted is skipped.
    if (conn_.Execute("update TAPONTA_ABERTO set VERSAO_APONT_FECHAMENTO = :VERSAO where CODIGO = :CODIGO "
                      "and COD_MAQUINA = :COD_MAQUINA",
                      p) == 0)
      return false;
    const MemTable m = conn_.Query(
        "select COD_EMPRESA, CODIGO, COD_BARR, COD_FUNCIONARIO, COD_MAQUINA from TAPONTA_ABERTO where CODIGO = "
        ":CODIGO and COD_MAQUINA = :COD_MAQUINA",
        p);
    // A report without a company is deleted rather than closed. Returning false keeps it out of
    // `feitos`, so it gets no record and is not deleted a second time.
    if (SemEmpresa(m.Get(0, "COD_EMPRESA"))) {
      ExcluirSemEmpresa(conn_, m.Get(0, "CODIGO"), m.Get(0, "COD_BARR").AsString(), m.Get(0, "COD_FUNCIONARIO"),
                        m.Get(0, "COD_MAQUINA"));
      return false;
    }
    const Chave member{m.Get(0, "COD_EMPRESA").AsInteger(), code};
    // The conforming counts come from the entry for this member's process, not from `f_.pecas`,
    // which only FecharUnico uses. The quantity is the caller's `qtdePecas` for every member.
    const Pecas pecas = PecasDoProcesso(f_.processos, m.Get(0, "COD_BARR").AsString());
    const int record = FecharApontamento(conn_, member, m.Get(0, "COD_BARR").AsString(),
                                         static_cast<int>(m.Get(0, "COD_FUNCIONARIO").AsInteger()),
                                         static_cast<int>(m.Get(0, "COD_MAQUINA").AsInteger()), f_.fim, f_.qtdePecas,
                                         f_.codApontamentosSimultaneos, pecas, f_.campos, f_.versao);
    feitos.records.push_back({member.empresa, record});
    feitos.closed.push_back(member);
    return true;
  }

  // The group as claimed; NothingToClose when it no longer holds the
  // caller's reports.
  MemTable LerGrupo() {
    step_ = "18";
    MemTable group = conn_.Query(
        "select COD_EMPRESA, CODIGO, COD_BARR, COD_FUNCIONARIO, COD_MAQUINA, QTDE from TAPONTA_ABERTO where "
        "COD_MAQUINA = :COD_MAQUINA and VERSAO_APONT_FECHAMENTO = :VERSAO order by CODIGO",
        machine_);
    // A group with rows in it is not enough: the mark also catches reports that others have opened
    // on the machine since. At least one candidate must be there, matched by both code and
    // company.
    const bool ownStillOpen = std::any_of(f_.candidatos.begin(), f_.candidatos.end(), [&](const Chave& a) {
      for (size_t r = 0; r < group.RowCount(); ++r)
        if (group.Get(r, "CODIGO").AsInteger() == a.codigo && group.Get(r, "COD_EMPRESA").AsInteger() == a.empresa)
          return true;
      return false;
    });
    if (!ownStillOpen) {
      // Closed with another close's group meanwhile. The marks go back in
      // case the caller's transaction carries on.
      conn_.Execute(
          "update TAPONTA_ABERTO set VERSAO_APONT_FECHAMENTO = null where COD_MAQUINA = :COD_MAQUINA and "
          "VERSAO_APONT_FECHAMENTO = :VERSAO",
          machine_);
      throw NothingToClose{};
    }
    return group;
  }

  // The rows of the group that can be closed, with their pieces in `total`.
  std::vector<size_t> MembrosDoGrupo(const MemTable& group, double& total) {
    step_ = "19";
    // Holds row positions in `group`, not report codes. `total` is added to, so the caller must
    // start it at 0.
    std::vector<size_t> members;
    for (size_t r = 0; r < group.RowCount(); ++r) {
      if (SemEmpresa(group.Get(r, "COD_EMPRESA"))) {
        // A report of an unknown process cannot be closed; it goes, as it
        // would with its own close.
        ExcluirSemEmpresa(conn_, group.Get(r, "CODIGO"), group.Get(r, "COD_BARR").AsString(),
                          group.Get(r, "COD_FUNCIONARIO"), group.Get(r, "COD_MAQUINA"));
        continue;
      }
      members.push_back(r);
      total += group.Get(r, "QTDE").AsFloat();
    }
    return members;
  }

  Fechados FecharMembrosDoGrupo(const MemTable& group, const std::vector<size_t>& members, double total) {
    step_ = "20";
    // Gives for example "12|15|". Even one member yields "12|", which is not blank, so
    // FecharApontamento treats it as a group and leaves the deletion and the realised hours to
    // FecharGrupo.
    std::string openCodes;
    for (size_t r : members) openCodes += group.Get(r, "CODIGO").AsString() + "|";
    Fechados feitos;
    for (size_t r : members) FecharDoGrupo(group, r, total, openCodes, feitos);
    return feitos;
  }

  void FecharDoGrupo(const MemTable& group, size_t r, double total, const std::string& openCodes, Fechados& feitos) {
    step_ = "21";
    const std::string processo = group.Get(r, "COD_BARR").AsString();
    step_ = "21.1";
    // Follows the same rule as PecasDoProcesso, but in two steps, so that the error trace tells
    // the search from the case of a missing entry. An exception here undoes the members already
    // closed in this transaction.
    const auto* entrada = EntradaDoProcesso(f_.processos, processo);
    step_ = "21.2";
    const Pecas pecas = entrada ? Pecas{entrada->QtdeConforme, entrada->QtdeNaoConforme, entrada->CodNaoConforme}
                                : PecasSemEntrada(f_.processos);
    step_ = "21.3";
    const Chave member{group.Get(r, "COD_EMPRESA").AsInteger(), group.Get(r, "CODIGO").AsInteger()};
    const int record = FecharApontamento(conn_, member, group.Get(r, "COD_BARR").AsString(),
                                         static_cast<int>(group.Get(r, "COD_FUNCIONARIO").AsInteger()),
                                         static_cast<int>(group.Get(r, "COD_MAQUINA").AsInteger()), f_.fim, total,
                                         openCodes, pecas, f_.campos, f_.versao);
    feitos.records.push_back({member.empresa, record});
    feitos.closed.push_back(member);
    step_ = "21.4";
  }

  data::Connection& conn_;
  const Fechamento& f_;
  std::string& step_;
  data::Params keys_;
  const data::Params machine_;
};

// A list given by the caller takes precedence over the machine's settings, which are read only
// when the list is blank. The result true makes FecharTodos refresh the machine status.
bool BLApontamento::FecharReservados(data::Connection& pConnection, const Fechamento& fechamento, std::string& step) {
  Reservados reservados(pConnection, fechamento, step);
  if (!Trim(fechamento.codApontamentosSimultaneos).empty()) return reservados.FecharLista();
  if (reservados.FechaSozinho()) return reservados.FecharUnico();
  return reservados.FecharGrupo();
}

// Passes only the oldest matching report, by code, to FecharTodos; others are closed with it only
// if the machine closes as a group. A blank process matches any process on the machine. The result
// does not say whether something was closed: it is true when that first report's machine type is
// the setup type, and false when no report was open.
bool BLApontamento::FecharPorMaquinaProcesso(data::Connection& pConnection, ClientProtocol* pMsgServer,
                                             int pCOD_MAQUINA, const std::string& pCOD_PROCESSO, int pConforme,
                                             int pNaoConforme, int pCodConforme, const CamposAdc& campos,
                                             const std::string& pVersao, const std::string& pLog,
                                             TDateTime pDataHoraFechamento, const Processos& pProcessos) {
  data::Params p{{"COD_MAQUINA", int64_t{pCOD_MAQUINA}}};
  std::string where = "COD_MAQUINA = :COD_MAQUINA";
  if (!Trim(pCOD_PROCESSO).empty()) {
    where += " and COD_BARR = :COD_BARR";
    p.Set("COD_BARR", pCOD_PROCESSO);
  }
  const MemTable rows = pConnection.Query(
      "select COD_EMPRESA, COD_BARR, COD_FUNCIONARIO, QTDE, COD_TP_MAQUINA from TAPONTA_ABERTO where " + where +
          " order by CODIGO",
      p);
  if (rows.IsEmpty()) return false;
  const Value setup = pConnection.QueryValue("select COD_MOT_PAR_SETUP from TCFG_SER where COD_EMPRESA = 1");
  const TDateTime fim = pDataHoraFechamento > 0 ? pDataHoraFechamento : Agora();
  // FecharTodos takes whole pieces, so the quantity is rounded here: 2.5 becomes 3. The rows are a
  // copy in memory, so the machine type can still be read after the open report is deleted.
  FecharTodos(pConnection, pMsgServer, rows.Get(0, "COD_BARR").AsString(),
              static_cast<int>(rows.Get(0, "COD_FUNCIONARIO").AsInteger()), pCOD_MAQUINA, fim,
              static_cast<int>(std::llround(rows.Get(0, "QTDE").AsFloat())), "", pConforme, pNaoConforme,
              pCodConforme, campos, pVersao, pLog + "2", pProcessos);
  const Value& tipo = rows.Get(0, "COD_TP_MAQUINA");
  return !setup.IsNull() && !tipo.IsNull() && setup.AsInteger() == tipo.AsInteger();
}

int BLApontamento::FecharJUV(data::Connection& pConnection, ClientProtocol* pMsgServer, int pCOD_APONTAMENTO,
                             const std::string& pCOD_PROCESSO, int pCOD_FUNCIONARIO, int pCOD_MAQUINA,
                             TDateTime pDataFim, double pQtde, const std::string& pCodApontamentosSimultaneos) {
  const int codigo = Atomically(pConnection, [&] {
    // The caller gives only the report's code, so the company is looked up first. A report without
    // a company is refused as not found instead of being deleted as in FecharTodos. No closing
    // mark is set on this path; if the row vanishes, the update or the delete finds nothing and
    // throws.
    const Value empresa = pConnection.QueryValue("select COD_EMPRESA from TAPONTA_ABERTO where CODIGO = :CODIGO",
                                                 {{"CODIGO", int64_t{pCOD_APONTAMENTO}}});
    if (empresa.IsNull()) throw std::runtime_error("Apontamento não encontrado!");
    const Chave aberto{empresa.AsInteger(), pCOD_APONTAMENTO};
    // Tells whether the hook has already deleted the row, which happens only without a group list.
    // Deleting it a second time would throw.
    bool excluido = false;
    const int c = FecharApontamento(pConnection, aberto, pCOD_PROCESSO, pCOD_FUNCIONARIO, pCOD_MAQUINA, pDataFim,
                                    pQtde, pCodApontamentosSimultaneos, Pecas{}, CamposAdc{}, "", [&] {
                                      ExcluirAberto(pConnection, aberto);
                                      excluido = true;
                                    });
    if (!excluido) ExcluirAberto(pConnection, aberto);  // a group member: after its record
    return c;
  });
  // Stays outside the repeated body, so the status is refreshed once after success and not on each
  // attempt.
  AtualizarStatusMaquina(pMsgServer, pCOD_MAQUINA);
  return codigo;
}

}  // namespace vyn
