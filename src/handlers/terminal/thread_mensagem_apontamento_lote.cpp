/*
 * Serves the terminal's requests on groups of processes: it finds machines and groups, lists a
 * group's processes for display, and opens, closes or finishes them together on one machine. The
 * searches answer with a table turned into text and change nothing. Starting and closing read the
 * report in the message, hold the machine's lock while they work process by process, and note
 * progress and failures in the group's own log in the database. A process that fails does not stop
 * the rest. The log goes back to the terminal ahead of the result, so it must be complete before
 * the reply is built.
 */
#include "handlers/terminal/thread_mensagem_apontamento_lote.h"

#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "core/codepage.h"
#include "core/regional.h"
#include "core/text_utils.h"
#include "framework/data/connection/connection.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "production/bl_apontamento.h"
#include "production/linha_exibicao.h"
#include "handlers/terminal/thread_mensagem_apontamento.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "runtime/utilitarios.h"

namespace vyn {
namespace {

using exibicao::Linha;
using exibicao::Numero;
using exibicao::Texto;

constexpr const char* kTipo = "apontamento.lote";
// Only the machine search is bound to this company; the group queries take the company from the
// process rows.
constexpr int kEmpresa = 1;
// Matches the varchar(350) to which SqlGrupos casts its own LINHA_01; change the two together.
constexpr int32_t kLargura = 350;
constexpr const char* kLinhas[] = {"LINHA_01", "LINHA_02", "LINHA_03", "LINHA_04"};

// The group's processes with an open report, on any machine.
constexpr const char* kComAberto =
    "select 1 from TAPONT_GRP_PP GP join TAPONTA_ABERTO A on A.COD_BARR = GP.COD_PP"
    " where GP.COD_TAPONT_GRP = G.CODIGO";

// A process still to do: not finished, its order approved and not concluded.
constexpr const char* kAFazer =
    " join TPRO_PRO P on P.CODIGO = GP.COD_PP join TOS O on O.COD_EMPRESA = P.COD_EMPRESA and O.CODIGO = P.COD_OS"
    " where GP.COD_TAPONT_GRP = %s and coalesce(P.FINALIZADO, 0) = 0 and coalesce(O.APROVADO, 0) = 1"
    " and coalesce(O.CONCLUIDO, 0) = 0";

// The argument goes into the SQL as text, so pass only a column or a parameter name: "G.CODIGO"
// ties the test to the outer query's group, ":GRUPO" to a bound one. The fragment starts with a
// join on GP and ends inside its where clause, so the caller must have named TAPONT_GRP_PP as GP
// and may append further "and" conditions on P and O.
std::string AFazer(const std::string& grupo) {
  std::string s = kAFazer;
  return s.replace(s.find("%s"), 2, grupo);
}

// The service type the machine runs, its own or one of its alternatives.
constexpr const char* kDoTipoDaMaquina =
    " and (coalesce(P.COD_TP_SERVICO, -1) in (select M.COD_TP_MAQUINA from TMAQUINA M"
    " where M.COD_EMPRESA = P.COD_EMPRESA and M.CODIGO = :MAQUINA)"
    " or coalesce(P.COD_TP_SERVICO, -1) in (select TS.COD_TP_SERVICO from TMAQUINA_TS_ALTERNATIVO TS"
    " where TS.COD_EMPRESA = P.COD_EMPRESA and TS.COD_MAQUINA = :MAQUINA))";

// Lists active groups with at least one process to do and no process open on another machine. The
// type condition sits inside the same exists, so one single process must be both to do and of the
// machine's type. QTDE_APONT is a flag, not a count. For machine 7, a group with three reports
// open there is listed with 1, a group with nothing open with 0, and a group with a report open on
// machine 9 is left out.
std::string SqlGrupos(const data::SqlDialect& d, bool filtrarTipoServico) {
  return "select G.CODIGO, G.DESCRICAO, G.LOG, cast(" +
         d.Concat({"cast(G.CODIGO as varchar(11))", "' - '", "G.DESCRICAO"}) +
         " as varchar(350)) as LINHA_01,"
         " case when exists (" +
         std::string(kComAberto) +
         ") then 1 else 0 end as QTDE_APONT"
         " from TAPONT_GRP G where coalesce(G.COD_STATUS, 0) = 1"
         " and exists (select 1 from TAPONT_GRP_PP GP" +
         AFazer("G.CODIGO") + (filtrarTipoServico ? kDoTipoDaMaquina : "") +
         ") and not exists (" + kComAberto +
         " and A.COD_MAQUINA <> :MAQUINA)"
         " order by G.CODIGO";
}

// EM_EXECUCAO is 1 for a report open on any machine. The product is a left join, so a process
// whose order names no known product still appears, with those fields NULL; a missing order or
// TOS_AUX row drops the process.
constexpr const char* kProcessosDoGrupo =
    "select case when exists (select 1 from TAPONTA_ABERTO A where A.COD_BARR = GP.COD_PP) then 1 else 0 end"
    " as EM_EXECUCAO, GP.COD_TAPONT_GRP, GP.GUID_LINHA, GP.COD_PP, GP.QTDE, GP.COD_TP_SERVICO, GP.TIPO_SERVICO,"
    " GP.OBS_PP, P.TIPOSERVICO, P.COD_EMPRESA, P.COD_OS, P.COD_OS_AUX, P.COD_OS_COMPLETO, P.SEQ as PP_SEQ,"
    " PR.CODIGO_INTERNO as PRODUTO_COD_INTERNO, PR.NOME as PRODUTO_NOME, P.OBS as PP_OBS,"
    " OA.SUBTITULO as OS_SUBTITULO, OA.N_DESENHO, OA.REVISAO_DESENHO, OA.POSICAO_DESENHO"
    " from TAPONT_GRP_PP GP"
    " join TAPONT_GRP G on G.CODIGO = GP.COD_TAPONT_GRP"
    " join TPRO_PRO P on P.CODIGO = GP.COD_PP"
    " join TOS O on O.COD_EMPRESA = P.COD_EMPRESA and O.CODIGO = P.COD_OS"
    " join TOS_AUX OA on OA.COD_EMPRESA = P.COD_EMPRESA and OA.COD_OS = P.COD_OS and OA.CODIGO = P.COD_OS_AUX"
    " left join TPRODUTO PR on PR.COD_EMPRESA = O.COD_EMPRESA and PR.CODIGO_INTERNO = O.COD_PECAS"
    " where GP.COD_TAPONT_GRP = :GRUPO and coalesce(G.COD_STATUS, 0) = 1 and coalesce(P.FINALIZADO, 0) = 0"
    " and coalesce(O.APROVADO, 0) = 1"
    " order by GP.COD_TAPONT_GRP, GP.COD_PP";

// Counts open reports, whichever machine they run on.
constexpr const char* kAbertosDoGrupo =
    "select count(*) from TAPONTA_ABERTO A"
    " where A.COD_BARR in (select GP.COD_PP from TAPONT_GRP_PP GP where GP.COD_TAPONT_GRP = :GRUPO)";

// A number shown as an integer; a text that holds none as stored.
std::string Inteiro(const Value& v) {
  // A stored text is parsed and printed again, so " 007" shows as "7", while "12A" is returned
  // unchanged, untrimmed.
  if (const auto* s = std::get_if<std::string>(&v.Raw())) {
    const std::optional<int64_t> n = TryStrToInt64(Trim(*s));
    return n ? std::to_string(*n) : *s;
  }
  return std::to_string(v.AsInteger(0));
}

// Fills the display columns from the row's other fields; PesquisaGrupoPP must have added the four
// columns before this runs.
void LinhasProcesso(MemTable& t, size_t r) {
  auto campo = [&](const char* nome) { return Texto(t.Get(r, nome)); };
  Linha(t, r, "LINHA_01",
        "OS: " + campo("COD_OS_COMPLETO") + "-" + campo("OS_SUBTITULO") + "-Qtde.: " + Numero(t.Get(r, "QTDE")));
  Linha(t, r, "LINHA_02",
        "OP:" + Inteiro(t.Get(r, "PP_SEQ")) + "-" +
            Utilitarios::TextoDesenho(campo("N_DESENHO"), campo("REVISAO_DESENHO"), campo("POSICAO_DESENHO")) + "-" +
            campo("TIPOSERVICO") + "-Nº Proc.:" + Inteiro(t.Get(r, "COD_PP")));
  Linha(t, r, "LINHA_03",
        campo("COD_OS_COMPLETO") + " - " + campo("PRODUTO_COD_INTERNO") + " " + campo("PRODUTO_NOME"));
  // The note is free text and may span several lines; joined, it fits the one display line.
  Linha(t, r, "LINHA_04", RemoveLineBreaks(campo("PP_OBS")));
}

}  // namespace

ThreadMensagemApontamentoLote::ThreadMensagemApontamentoLote(const HandlerContext& context)
    : ThreadMensagemBase(nullptr, context.conDefName, context.client, context.message),
      FChaveEmpresa(context.conDefName) {}

void ThreadMensagemApontamentoLote::JobExecute() {
  if (FMensagem.Tipo != kTipo) return;
  // "fechar" and "finalizar" share one method, which looks at the message's action again to tell
  // them apart.
  static constexpr Acao<ThreadMensagemApontamentoLote> kAcoes[] = {
      {"pesquisa.maquina", "1", &ThreadMensagemApontamentoLote::PesquisaMaquina},
      {"pesquisa.grupo", "2", &ThreadMensagemApontamentoLote::PesquisaGrupo},
      {"pesquisa.grupo.pp", "3", &ThreadMensagemApontamentoLote::PesquisaGrupoPP},
      {"iniciar", "4", &ThreadMensagemApontamentoLote::IniciarGrupo},
      {"fechar", "5", &ThreadMensagemApontamentoLote::FecharGrupo},
      {"finalizar", "6", &ThreadMensagemApontamentoLote::FecharGrupo},
  };
  ExecutarAcoes(*this, kAcoes, "7");
}

// ---- the group's log ---------------------------------------------------------------

void ThreadMensagemApontamentoLote::GravarLogGrupo(data::Connection& con, int grupo, const std::string& texto) {
  // The new line is put in front, so the log reads newest first: logging A and then B stores "B",
  // CR, "A", CR. The join happens inside one update, without reading the old text first. The
  // coalesce gives a group without a log an empty start, since joining with NULL would give NULL.
  // The text is stored as bytes in code page 1252, which other readers of the column must expect.
  const data::SqlDialect& d = con.Dialect();
  // Both engines join binary values with their text operator.
  con.Execute("update TAPONT_GRP set LOG = " + d.Concat({":LINHA", "coalesce(LOG, " + d.TextToBinary("''") + ")"}) +
                  " where CODIGO = :CODIGO",
              {{"LINHA", Value::FromBytes(Utf8ToCp1252(texto) + "\r")}, {"CODIGO", grupo}});
}

std::string ThreadMensagemApontamentoLote::LerLogGrupo(data::Connection& con, int grupo) {
  return Texto(con.QueryValue("select LOG from TAPONT_GRP where CODIGO = :CODIGO", {{"CODIGO", grupo}}));
}

void ThreadMensagemApontamentoLote::Log(int grupo, const std::string& texto) {
  GravarLogGrupo(FConnection, grupo, texto);
}

std::string ThreadMensagemApontamentoLote::Carimbo() const {
  // In this format "nn" is the minutes, as "mm" already stands for the month.
  return "--- " + FormatDateTime("dd/mm/yy hh:nn:ss", Agora());
}

// ---- searches --------------------------------------------------------------------------

void ThreadMensagemApontamentoLote::PesquisaMaquina() {
  // Only active machines that may run several services at once, and are not marked
  // NAO_FECHAR_TODOS_APONTAME, qualify for groups; APONT_SIMULT is therefore 1 in the rows
  // returned.
  std::string sql =
      "select M.CODIGO, M.NOME, coalesce(M.SENSORIZADA, 0) as SENSORIZADA,"
      " coalesce(M.EXECUTA_VARIOS_SERVICOS, 0) as APONT_SIMULT,"
      " coalesce(M.INFORMAR_TP_SERVICO, 0) as INFORMAR_TP_SERVICO,"
      " coalesce(M.MAQ_DESASSISTIDA, 0) as MAQ_DESASSISTIDA"
      " from TMAQUINA M where M.COD_EMPRESA = :COD_EMPRESA and coalesce(M.INATIVO, 0) = 0"
      " and coalesce(M.EXECUTA_VARIOS_SERVICOS, 0) = 1 and coalesce(M.NAO_FECHAR_TODOS_APONTAME, 0) = 0";
  data::Params p{{"COD_EMPRESA", kEmpresa}};
  // Parametro1 is a name to search for unless Parametro2 says "codigo". A code that is not a
  // number adds no condition, so the whole list of eligible machines comes back.
  if (Trim(FMensagem.Parametro2) != "codigo") {
    sql += " and " + FConnection.Dialect().LikeIgnoringCase("M.NOME", ":NOME");
    p.Set("NOME", FMensagem.Parametro1);
  } else if (const std::optional<int> codigo = TryStrToInt(FMensagem.Parametro1)) {
    sql += " and M.CODIGO = :CODIGO";
    p.Set("CODIGO", *codigo);
  }
  MemTable t = FConnection.Query(sql + " order by M.NOME", p);
  t.AddColumn(Column{"LINHA_01", FieldType::dtAnsiString, kLargura});
  for (size_t r = 0; r < t.RowCount(); ++r)
    Linha(t, r, "LINHA_01", Texto(t.Get(r, "CODIGO")) + " - " + Texto(t.Get(r, "NOME")));
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, FMensagem.Acao + ".result", FMensagem.Parametro1,
            FMensagem.Parametro2, FMensagem.Parametro3, VYNFDTransport::ConvertToString(t));
}

MemTable ThreadMensagemApontamentoLote::GruposDisponiveis(int maquina, bool filtrarTipoServico) {
  // Without a machine there is no type to compare with, and the type condition would match no
  // machine row, so it is dropped for 0 or less. MAQUINA is bound even then, because the test for
  // reports on other machines uses it.
  return FConnection.Query(SqlGrupos(FConnection.Dialect(), filtrarTipoServico && maquina > 0),
                           {{"MAQUINA", maquina}});
}

void ThreadMensagemApontamentoLote::PesquisaGrupo() {
  // A missing or unreadable machine becomes 0, which lists groups of any service type that have
  // nothing open elsewhere.
  const MemTable t = GruposDisponiveis(StrToIntDef(FMensagem.Parametro1, 0), true);
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, FMensagem.Acao + ".result", FMensagem.Parametro1,
            FMensagem.Parametro2, "", VYNFDTransport::ConvertToString(t));
}

void ThreadMensagemApontamentoLote::PesquisaGrupoPP() {
  MemTable t = FConnection.Query(kProcessosDoGrupo, {{"GRUPO", StrToIntDef(FMensagem.Parametro1, 0)}});
  for (const char* l : kLinhas) t.AddColumn(Column{l, FieldType::dtAnsiString, kLargura});
  for (size_t r = 0; r < t.RowCount(); ++r) LinhasProcesso(t, r);
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, FMensagem.Acao + ".result", FMensagem.Parametro1,
            FMensagem.Parametro2, "", VYNFDTransport::ConvertToString(t));
}

// ---- starting and closing a group --------------------------------------------------------

void ThreadMensagemApontamentoLote::CarregarRelato() {
  // The message must be read first, as the machine and employee to load are named in it.
  // AbrirProcessos needs the machine's type, and LogMaquinaFuncionario both names.
  FApontamento.LoadFromString(FMensagem.Mensagem);
  JUVObjects::MaquinaDB::Load(FConnection, FMaquina, FApontamento.MaquinaCodigo);
  JUVObjects::FuncionarioDB::Load(FConnection, FFuncionario, FApontamento.FuncionarioCodigo, false);
}

void ThreadMensagemApontamentoLote::LogMaquinaFuncionario(int grupo) {
  // Call it after CarregarRelato. As the log grows from the top, the employee ends up above the
  // machine.
  Log(grupo, "Maq. : " + std::to_string(FApontamento.MaquinaCodigo) + "-" + FMaquina.NOME);
  Log(grupo, "Func.: " + FFuncionario.IDENTIFICACAO + "-" + FFuncionario.NOME);
}

// The log first, then the result, in that order.
void ThreadMensagemApontamentoLote::ResponderLog(int grupo, const std::string& resultado) {
  // Both replies are built here and handed over in a single call, which keeps them in one ordered
  // batch.
  auto resposta = [&](const std::string& acao, const std::string& mensagem) {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = FMensageria ? FMensageria->NomeInstancia() : std::string();
    m.IDDestino = FMensagem.IDOrigem;
    m.Tipo = FMensagem.Tipo;
    m.Acao = acao;
    m.Parametro1 = FMensagem.Parametro1;
    m.Parametro2 = FMensagem.Parametro2;
    m.Parametro3 = FMensagem.Parametro3;
    m.Mensagem = mensagem;
    return m;
  };
  // The log is read back at this point, so a line written after the call would not reach the
  // terminal.
  std::vector<ProtMsg> respostas{resposta("log.result", LerLogGrupo(FConnection, grupo)),
                                 resposta(FMensagem.Acao + ".result", resultado)};
  EnviarMensagens(std::move(respostas));
}

void ThreadMensagemApontamentoLote::IniciarGrupo() {
  const int grupo = StrToIntDef(FMensagem.Parametro1, 0);
  // Read before locking, because the machine code in the report chooses the lock.
  FApontamento.LoadFromString(FMensagem.Mensagem);
  {
    // Two starts of one machine never open the same process twice.
    const auto trava = apontamento::TravaMaquina(FChaveEmpresa, FApontamento.MaquinaCodigo);
    std::lock_guard lock(*trava);
    // The check for a running group and the openings must stay under the same lock; otherwise two
    // starts could both find the machine free. After a refusal the machine and employee are not
    // loaded, so they are logged only on success.
    if (AbrirProcessos(grupo)) {
      LogMaquinaFuncionario(grupo);
      Log(grupo, Carimbo() + " Termino de \"iniciar apontamentos\"");
      BLApontamento::AtualizarStatusMaquina(FMensageria.get(), FApontamento.MaquinaCodigo);
    }
  }
  // Counted in the database, not from this run's openings, so processes that were already running
  // are included. With three reports open the result is "3"; with none it is empty.
  const int64_t abertos = FConnection.QueryValue(kAbertosDoGrupo, {{"GRUPO", grupo}}).AsInteger();
  ResponderLog(grupo, abertos > 0 ? std::to_string(abertos) : "");
}

// False when another group of the machine runs: nothing is opened then.
bool ThreadMensagemApontamentoLote::AbrirProcessos(int grupo) {
  // Any listed group with an open report on this machine refuses the start, the requested group
  // included, since the codes are not compared.
  const MemTable grupos = GruposDisponiveis(FApontamento.MaquinaCodigo, grupo > 0);
  for (size_t r = 0; r < grupos.RowCount(); ++r) {
    if (grupos.Get(r, "QTDE_APONT").AsInteger() != 1) continue;
    Log(grupo, Carimbo() + " Já existe um apontamento agrupado iniciado, finalize para poder abrir outro");
    return false;
  }
  // The service type is not tested here: once the group is accepted, its processes still to do are
  // opened whatever their type, under the machine's own type.
  const MemTable processos =
      FConnection.Query("select GP.COD_PP, GP.QTDE from TAPONT_GRP_PP GP" + AFazer(":GRUPO") + " order by GP.COD_PP",
                        {{"GRUPO", grupo}});
  CarregarRelato();
  Log(grupo, Carimbo() + " Inicio de \"iniciar apontamentos\"");
  for (size_t r = 0; r < processos.RowCount(); ++r) {
    const std::string codigo = Texto(processos.Get(r, "COD_PP"));
    // The failure is caught per process and logged, so a group can end up partly open. The method
    // still returns true then, and the caller writes the closing log lines and updates the
    // machine's status.
    try {
      // Reached for a process open on another machine, for example: its group is absent from the
      // list above and so did not refuse the start.
      if (ThreadMensagemCompartilhado::ApontamentoAberto(FConnection, codigo)) {
        Log(grupo, " - PP " + codigo + " já está em execução.");
        continue;
      }
      if (BLApontamento::Iniciar(FConnection, nullptr, EOrigemApontamento::oaListaTarefa, codigo,
                                 FApontamento.FuncionarioCodigo, FApontamento.MaquinaCodigo, FMaquina.TIPO_CODIGO,
                                 processos.Get(r, "QTDE").AsFloat(), {}, "", "") == 0)
        Log(grupo, " - PP " + codigo + " - Erro ao inserir um registro na TAPONTA_ABERTO");
    } catch (const std::exception& e) {
      Log(grupo, " - PP " + codigo + " - " + e.what());
    }
  }
  return true;
}

void ThreadMensagemApontamentoLote::FecharGrupo() {
  const int grupo = StrToIntDef(FMensagem.Parametro1, 0);
  const bool finalizar = FMensagem.Acao == "finalizar";
  const std::string nome = finalizar ? "\"finalizar apontamentos\"" : "\"fechar apontamentos\"";
  // Loaded before locking, since the lock is chosen by the report's machine.
  CarregarRelato();
  {
    const auto trava = apontamento::TravaMaquina(FChaveEmpresa, FApontamento.MaquinaCodigo);
    std::lock_guard lock(*trava);
    Log(grupo, Carimbo() + " Inicio de " + nome);
    FecharProcessos(grupo, finalizar);
  }
  BLApontamento::AtualizarStatusMaquina(FMensageria.get(), FApontamento.MaquinaCodigo);
  LogMaquinaFuncionario(grupo);
  Log(grupo, Carimbo() + " Termino de " + nome);
  // The result is the fixed text "0"; what went wrong with single processes is told by the log
  // sent ahead of it.
  ResponderLog(grupo, "0");
}

// A process whose close failed stays unfinished: finishing it would leave
// its report open on a finished process.
void ThreadMensagemApontamentoLote::FecharProcessos(int grupo, bool finalizar) {
  // Takes the group's processes without the "to do" conditions, so one finished or concluded since
  // the start still gets its report closed.
  const MemTable processos = FConnection.Query(
      "select COD_PP, QTDE from TAPONT_GRP_PP where COD_TAPONT_GRP = :GRUPO order by COD_PP", {{"GRUPO", grupo}});
  for (size_t r = 0; r < processos.RowCount(); ++r) {
    const std::string codigo = Texto(processos.Get(r, "COD_PP"));
    try {
      // Naming the process limits the close to it, and the machine code to reports on this
      // machine. The end time 0 means the current moment.
      BLApontamento::FecharPorMaquinaProcesso(FConnection, nullptr, FApontamento.MaquinaCodigo, codigo, -1, -1, -1, {},
                                              FMensagem.Parametro3, "", 0, FApontamento.Processos());
    } catch (const std::exception& e) {
      Log(grupo, " - Fechar PP " + codigo + " - " + e.what() + (finalizar ? " - PP não finalizado." : ""));
      continue;
    }
    if (!finalizar) continue;
    // Caught apart from the close: if finishing fails, the report stays closed, the reason is
    // logged and the next process follows.
    try {
      BLApontamento::Finaliza(FConnection, codigo);
    } catch (const std::exception& e) {
      Log(grupo, " - Finalizar PP " + codigo + " - " + e.what());
    }
  }
}

}  // namespace vyn
