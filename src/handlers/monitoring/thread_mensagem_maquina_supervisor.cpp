/*
 * Answers requests about machines, their task lists and their processes. JobExecute looks the
 * message's Acao up in a table and runs the member function paired with it, which takes its input
 * from the message's parameters or text and works on FConnection. The three task actions share
 * AcaoTarefa, which sends the machine's list ahead of the result. Most other changing actions turn
 * an exception into the reply text, while the two searches let it out. Reopening and resequencing
 * run several statements under one Transacao, so an exception before Commit leaves nothing half
 * done.
 */
#include "handlers/monitoring/thread_mensagem_maquina_supervisor.h"

#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "framework/data/connection/transacao.h"
#include "handlers/shared/handler_table.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "production/serverjuv_utils.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "runtime/objetos.h"
#include "runtime/utilitarios.h"

namespace vyn {
namespace {

using TMC = ThreadMensagemCompartilhado;

constexpr const char* kTipo = "supervisor.maquina";
constexpr const char* kAplicacao = "VYN Connect";
// Carries its own "Erro : ". ReabrirNaBase therefore returns it instead of throwing it, since the
// catch in ReabrirProcesso would put the prefix in front a second time.
constexpr const char* kPPNaoEncontrado = "Erro : PP não encontrado.";
constexpr int kEmpresa = 1;
// Goes to both Top and Limit of the dialect in SqlProcessosFinalizados, so one number caps the
// search at either end of the statement.
constexpr int kMaximoFinalizados = 20;
// Must agree with the varchar(350) of the LINHA columns in SqlProcessosFinalizados; change both
// together.
constexpr size_t kTamanhoLinha = 350;


// Reads row 0 without checking that it exists. AcaoTarefa returns on an empty table before an
// action can call this.
std::string Celula(const MemTable& t, std::string_view column) { return t.Get(0, t.ColumnIndex(column)).AsString(); }

// The part of a split text, failing as a list of the suite does.
const std::string& Parte(const std::vector<std::string>& partes, size_t i) {
  // Indexes start at 0: "10:1:P7" has parts 0 to 2, so asking for part 3 throws with "(3)" in the
  // text, which MoverProcessos then sends as the result.
  if (i >= partes.size()) throw std::out_of_range("List index out of bounds (" + std::to_string(i) + ")");
  return partes[i];
}

// The first n characters of a UTF-8 text.
std::string Cortar(const std::string& text, size_t n) {
  size_t chars = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    // Bytes of the form 10xxxxxx continue a character. Skipping them means a cut can only fall
    // where a character starts, never inside one.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    // The count is compared before it grows, so the cut comes just ahead of character n + 1. With
    // "Nº1" and n = 2, N and º (two bytes) are counted, then byte 3 meets 2 == 2 and "Nº" is
    // returned.
    if (chars++ == n) return text.substr(0, at);
  }
  return text;
}

// A process code shown as the number it holds; one that holds none as it is.
std::string CodigoComoNumero(const std::string& codigo) {
  // Going through the number drops leading zeros, so a code parsed as 42 is shown as "42" however
  // it was padded.
  const std::optional<int64_t> v = TryStrToInt64(codigo);
  return v ? std::to_string(*v) : codigo;
}

constexpr std::string_view kRollbackFalhou = "[TThreadMensagemMaquinaSupervisor] rollback falhou: ";

// Both halves of the union in SqlMaquinas use this one list, because a union needs the same
// columns in the same order on each side.
constexpr const char* kColunasMaquina =
    "M.CODIGO, M.NOME, coalesce(M.SENSORIZADA, 0) as SENSORIZADA,"
    " coalesce(M.INFORMAR_TP_SERVICO, 0) as INFORMAR_TP_SERVICO,"
    " coalesce(M.MAQ_DESASSISTIDA, 0) as MAQ_DESASSISTIDA,"
    " coalesce(M.EXECUTA_VARIOS_SERVICOS, 0) as APONT_SIMULT";

}  // namespace

// The connection definition's name doubles as the company key that SolicitarRecalculo builds its
// destination from. The thread pointer is only borrowed: this class never deletes it, so the
// thread has to outlive the job.
ThreadMensagemMaquinaSupervisor::ThreadMensagemMaquinaSupervisor(const HandlerContext& context, DBThreadDdo* threadDdo)
    : ThreadMensagemBase(nullptr, context.conDefName, context.client, context.message),
      FThreadDDo(threadDdo),
      FChaveEmpresa(context.conDefName) {}

// The plain union, not "union all", removes equal rows, so a machine that has the type itself and
// is also linked as an alternative is listed once. The last order by sorts the joined result.
std::string ThreadMensagemMaquinaSupervisor::SqlMaquinas(const data::SqlDialect&) {
  // An alternative machine whose INATIVO is NULL is left out, unlike a
  // machine of the type itself.
  return "select " + std::string(kColunasMaquina) +
         " from TMAQUINA M where M.COD_EMPRESA = :COD_EMPRESA and M.COD_TP_MAQUINA = :COD_TP_SERVICO"
         " and coalesce(M.INATIVO, 0) = 0"
         " union select " +
         kColunasMaquina +
         " from TMAQUINA M join TMAQUINA_TS_ALTERNATIVO A on A.COD_EMPRESA = M.COD_EMPRESA"
         " and A.COD_MAQUINA = M.CODIGO"
         " where M.COD_EMPRESA = :COD_EMPRESA and A.COD_TP_SERVICO = :COD_TP_SERVICO and M.INATIVO = 0"
         " order by NOME";
}

// The "exists" keeps a process to one row however many TCTRL_PH rows it has on the machine; a join
// would repeat it and use up the cap. Date and time of finishing are separate columns, hence the
// two sort keys. The null LINHA columns only reserve places that ProcessosFinalizados fills.
std::string ThreadMensagemMaquinaSupervisor::SqlProcessosFinalizados(const data::SqlDialect& d) {
  return "select " + d.Top(kMaximoFinalizados) +
         "T.COD_OS_COMPLETO, T.SUBTITULO, T.QTDE_PECAS, T.N_DESENHO, T.REVISAO_DESENHO, T.POSICAO_DESENHO,"
         " P.SEQ as OPERACAO_CODIGO, P.TIPOSERVICO, P.CODIGO, P.DT_FINALIZACAO, P.HR_FINALIZACAO,"
         " cast(null as varchar(350)) as LINHA_01, cast(null as varchar(350)) as LINHA_02,"
         " cast(null as varchar(350)) as LINHA_03, cast(null as varchar(350)) as LINHA_04"
         " from TPRO_PRO P"
         " join TOS_AUX T on T.COD_EMPRESA = P.COD_EMPRESA and T.COD_OS = P.COD_OS and T.CODIGO = P.COD_OS_AUX"
         " join TOS O on O.COD_EMPRESA = P.COD_EMPRESA and O.CODIGO = P.COD_OS"
         " join TKPI_OS K on K.COD_EMPRESA = P.COD_EMPRESA and K.COD_OS = P.COD_OS"
         " where exists (select 1 from TCTRL_PH H where H.COD_MAQUINA = :COD_MAQUINA and H.COD_BARR = P.CODIGO)"
         " and coalesce(P.FINALIZADO, 0) = 1 and coalesce(O.APROVADO, 0) = 1"
         " and coalesce(K.PCP_SERV_PERCENTUAL, 0) < 100 and coalesce(O.CONCLUIDO, 0) = 0"
         " and coalesce(O.CANCELADO, 0) = 0"
         " order by " +
         d.SortDescending("P.DT_FINALIZACAO") + ", " + d.SortDescending("P.HR_FINALIZACAO") +
         d.Limit(kMaximoFinalizados);
}

void ThreadMensagemMaquinaSupervisor::JobExecute() {
  if (FMensagem.Tipo != kTipo) return;
  using T = ThreadMensagemMaquinaSupervisor;
  // Both "sobe.processo" and "desce.processo" lead to MoverProcessos: the message already holds
  // the new sequence numbers, so the direction makes no difference to the work.
  static constexpr Acao<T> kAcoes[] = {
      {"tarefa.travar", "tarefa.travar", &T::Travar},
      {"tarefa.liberar", "tarefa.liberar", &T::Liberar},
      {"tarefa.posicao", "tarefa.posicao", &T::Posicao},
      {"maquina", "maquina", &T::Maquina},
      {"maquina.travar", "maquina.travar", &T::MaquinaTravar},
      {"maquina.destravar", "maquina.destravar", &T::MaquinaDestravar},
      {"tarefa.request", "tarefa.request", &T::TarefaRequest},
      {"finalizar.processo", "finalizar.processo", &T::FinalizarProcesso},
      {"reabrir.processo", "reabrir.processo", &T::ReabrirProcesso},
      {"processos.finalizados", "processos.finalizados", &T::ProcessosFinalizados},
      {"sobe.processo", "sobe.processo", &T::MoverProcessos},
      {"desce.processo", "desce.processo", &T::MoverProcessos},
  };
  ExecutarAcoes(*this, kAcoes, "fim");
}

// ---- replies ----------------------------------------------------------------

void ThreadMensagemMaquinaSupervisor::ResponderResultado(const std::string& resultado) {
  // Without a messenger there is nobody to answer; what the action wrote to the database stands
  // all the same.
  if (!FMensageria) return;
  ProtMsg msg = ProtMsg::Create();
  msg.IDOrigem = FMensageria->NomeInstancia();
  msg.IDDestino = FMensagem.IDOrigem;
  msg.Tipo = FMensagem.Tipo;
  msg.Acao = FMensagem.Acao + ".result";
  msg.Parametro1 = FMensagem.Parametro1;
  msg.Parametro2 = FMensagem.Parametro2;
  msg.Parametro3 = FMensagem.Parametro3;
  msg.Mensagem = resultado;
  // Behind the task list when one is being sent.
  EnviarMensagem(msg);
}

void ThreadMensagemMaquinaSupervisor::SolicitarRecalculo() {
  // With a thread at hand, raising its flag is enough and no message goes out. Otherwise the
  // request's parameters and text are passed on unchanged; a key of "ABC" addresses
  // "ABC_ProcessamentoServer".
  if (FThreadDDo) {
    FThreadDDo->ForceExecute = true;
    return;
  }
  Responder(FChaveEmpresa + "_ProcessamentoServer", FMensagem.Tipo, "ddo.recalcular", FMensagem.Parametro1,
            FMensagem.Parametro2, FMensagem.Parametro3, FMensagem.Mensagem);
}

// ---- task actions -----------------------------------------------------------

template <class F>
void ThreadMensagemMaquinaSupervisor::AcaoTarefa(F acao) {
  // Trim makes a text of blanks count as empty, and the requester then gets no reply.
  if (Trim(FMensagem.Mensagem).empty()) return;
  // The list and the result leave in one send, the list first.
  std::optional<EnvioOrdenado> envio;
  // Declared outside the try so that it still exists when ResponderResultado runs below; inside
  // the block it would be destroyed before the result was handed over.
  if (FMensageria) envio.emplace(*FMensageria);
  std::string resultado = "OK";
  try {
    MemTable t;
    VYNFDTransport::ConvertFromString(t, FMensagem.Mensagem);
    // Returning from within the try skips ResponderResultado as well, so an empty table gets
    // neither list nor result.
    if (t.IsEmpty()) return;
    const int maquina = CelulaInteira(t, 0, "COD_MAQUINA");
    // A refusal arrives as an exception, which jumps past the list and leaves its text in
    // resultado.
    acao(t, maquina);
    if (FMensageria)
      TMC::SendMessageListaTarefaSupervisor(FConnection, *FMensageria, FMensagem.IDOrigem, maquina, FMensagem.Acao);
  } catch (const std::exception& e) {
    resultado = e.what();
  }
  ResponderResultado(resultado);
}

void ThreadMensagemMaquinaSupervisor::Travar() {
  AcaoTarefa([this](const MemTable& t, int maquina) {
    // The company comes from the dataset row here, not from kEmpresa. COD_PROCESSO is passed as
    // text, the other fields as integers.
    FixarTarefa(FConnection, CelulaInteira(t, 0, "COD_EMPRESA"), CelulaInteira(t, 0, "COD_OS"),
                CelulaInteira(t, 0, "COD_OS_AUX"), maquina, CelulaInteira(t, 0, "SEQUENCIA"), Celula(t, "COD_PROCESSO"));
  });
}

void ThreadMensagemMaquinaSupervisor::Liberar() {
  AcaoTarefa([this](const MemTable& t, int maquina) {
    LiberarTarefa(FConnection, CelulaInteira(t, 0, "COD_EMPRESA"), CelulaInteira(t, 0, "COD_OS"),
                  CelulaInteira(t, 0, "COD_OS_AUX"), maquina, CelulaInteira(t, 0, "SEQUENCIA"), Celula(t, "COD_PROCESSO"));
  });
}

void ThreadMensagemMaquinaSupervisor::Posicao() {
  AcaoTarefa([this](const MemTable& t, int maquina) {
    // Needs only the task's code and its target place, so the row's order and process columns are
    // not read.
    ReordenarTarefa(FConnection, maquina, CelulaInteira(t, 0, "COD_TAREFA_ORIGEM"),
                    CelulaInteira(t, 0, "SEQ_TAREFA_DESTINO"));
  });
}

// ---- machines and their processes -------------------------------------------

void ThreadMensagemMaquinaSupervisor::Maquina() {
  // StrToInt, not StrToIntDef: a Parametro1 that is no number has to fail here instead of
  // searching for some default type.
  const int tipo = StrToInt(FMensagem.Parametro1);
  const MemTable maquinas =
      FConnection.Query(SqlMaquinas(FConnection.Dialect()), {{"COD_EMPRESA", kEmpresa}, {"COD_TP_SERVICO", tipo}});
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, FMensagem.Acao + ".result", "", "", "",
            VYNFDTransport::ConvertToString(maquinas));
}

void ThreadMensagemMaquinaSupervisor::MaquinaTravar() {
  std::string resultado = "OK";
  try {
    // The conversion sits inside the try, so a machine code that is no number is answered with the
    // error's text.
    TravarMaquinaProcesso(FConnection, FMensagem.Parametro1, StrToInt(FMensagem.Parametro2));
  } catch (const std::exception& e) {
    resultado = e.what();
  }
  ResponderResultado(resultado);
}

void ThreadMensagemMaquinaSupervisor::MaquinaDestravar() {
  std::string resultado = "OK";
  try {
    // Only the process code decides what is unlocked; Parametro2 merely goes back in the reply.
    DestravarMaquinaProcesso(FConnection, FMensagem.Parametro1);
  } catch (const std::exception& e) {
    resultado = e.what();
  }
  ResponderResultado(resultado);
}

void ThreadMensagemMaquinaSupervisor::TarefaRequest() {
  // The list function takes a reference, so the pointer must be checked before it is dereferenced.
  if (!FMensageria) return;
  TMC::SendMessageListaTarefaSupervisor(FConnection, *FMensageria, FMensagem.IDOrigem,
                                        StrToIntDef(FMensagem.Parametro1, -1), FMensagem.Acao);
}

// Every process of the report is tried; "OK" only when none failed.
void ThreadMensagemMaquinaSupervisor::FinalizarProcesso() {
  Objetos::Apontamento apontamento;
  // Outside the try below: if loading throws, the action ends without a recalculation or a reply.
  apontamento.LoadFromString(FMensagem.Mensagem);
  const std::vector<Objetos::ProcessoProdutivo> itens = apontamento.GetProcProd();
  std::string falhas;
  for (const Objetos::ProcessoProdutivo& item : itens) {
    try {
      // The vyn:: is needed, because inside the class the bare name finds this member function and
      // hides the free one. front() is valid since the loop body runs only when there is an item.
      vyn::FinalizarProcesso(FConnection, itens.front().CodEmpresa, apontamento.FuncionarioCodigo,
                             apontamento.MaquinaCodigo, FMensagem.Parametro1, item.Codigo, kAplicacao);
    } catch (const std::exception& e) {
      // The try is inside the loop, so one failure does not stop the next item. Failures "A" and
      // "B" give "A\r\nB", with no separator before the first.
      falhas += (falhas.empty() ? "" : "\r\n") + std::string(e.what());
    }
  }
  // Sent even when some items failed, because others in the same report may have been finished.
  SolicitarRecalculo();
  // The empty report is tested first: it has no failures either, and would otherwise be answered
  // with "OK".
  ResponderResultado(itens.empty() ? "False" : falhas.empty() ? "OK" : falhas);
}

void ThreadMensagemMaquinaSupervisor::ReabrirProcesso() {
  std::string resultado = "False";
  try {
    resultado = ReabrirNaBase();
  } catch (const std::exception& e) {
    resultado = "Erro : " + std::string(e.what());
  }
  // Compares with the exact text that ReabrirNaBase returns on success, so the two must change
  // together. A process that was not found triggers no recalculation.
  if (resultado == "OK") SolicitarRecalculo();
  ResponderResultado(resultado);
}

// The finish marks and the history block commit together.
std::string ThreadMensagemMaquinaSupervisor::ReabrirNaBase() {
  const std::string& processo = FMensagem.Parametro3;
  data::Transacao transacao(FConnection, kRollbackFalhou);
  // The number of changed rows tells whether the process exists, without a search beforehand.
  if (FConnection.Execute("update TPRO_PRO set FINALIZADO = 0, DT_FINALIZACAO = null, HR_FINALIZACAO = null"
                          " where CODIGO = :CODIGO",
                          {{"CODIGO", processo}}) == 0) {
    // Nothing was changed, so this just closes the transaction before the text is returned.
    transacao.Commit();
    return kPPNaoEncontrado;
  }
  // The update has just hit a row with this code in the same transaction, so row 0 exists. If
  // several companies share the code, the lowest company's row supplies the order.
  const MemTable pp = FConnection.Query(
      "select COD_OS, COD_OS_AUX from TPRO_PRO where CODIGO = :CODIGO order by COD_EMPRESA", {{"CODIGO", processo}});
  // An exception here, such as from a Parametro2 that is no number, comes before Commit and so
  // takes the reopening back too.
  RegistrarHistoricoProcesso(FConnection, FMensagem.Parametro1, StrToInt(FMensagem.Parametro2),
                             static_cast<int>(pp.Get(0, "COD_OS").AsInteger()),
                             static_cast<int>(pp.Get(0, "COD_OS_AUX").AsInteger()), processo,
                             "Reaberto manualmente através do VYN Connect.", false);
  transacao.Commit();
  return "OK";
}

void ThreadMensagemMaquinaSupervisor::ProcessosFinalizados() {
  // A text that is no number becomes 0 and the search still runs, unlike in Maquina.
  const int maquina = StrToIntDef(FMensagem.Parametro1, 0);
  MemTable t = FConnection.Query(SqlProcessosFinalizados(FConnection.Dialect()), {{"COD_MAQUINA", maquina}});
  for (size_t r = 0; r < t.RowCount(); ++r) {
    auto texto = [&](const char* coluna) { return t.Get(r, coluna).AsString(); };
    // The free texts have no known length, so the finished line is cut to fit the column. Cortar
    // counts characters, so accented letters do not shorten it.
    t.Set(r, "LINHA_01",
          Value(Cortar("OS: " + texto("COD_OS_COMPLETO") + "-" + texto("SUBTITULO") +
                           "-Qtde.: " + FormatFloat("0.00", t.Get(r, "QTDE_PECAS").AsFloat()),
                       kTamanhoLinha)));
    t.Set(r, "LINHA_02",
          Value(Cortar(
              "OP:" + texto("OPERACAO_CODIGO") + "-" +
                  Utilitarios::TextoDesenho(texto("N_DESENHO"), texto("REVISAO_DESENHO"), texto("POSICAO_DESENHO")) +
                  "-" + texto("TIPOSERVICO") + "-Nº Proc.:" + CodigoComoNumero(texto("CODIGO")),
              kTamanhoLinha)));
    // Needs no cut: 15 characters of label, 10 of date, a space and 8 of time make 34.
    t.Set(r, "LINHA_03",
          Value("Finalizado em: " + FormatDateTime("dd/mm/yyyy", t.Get(r, "DT_FINALIZACAO").AsDateTime()) + " " +
                FormatDateTime("hh:mm:ss", t.Get(r, "HR_FINALIZACAO").AsDateTime())));
    // Replaces the query's null with an empty text, so all four lines hold a value.
    t.Set(r, "LINHA_04", Value(std::string()));
  }
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, FMensagem.Acao + ".result", FMensagem.Parametro1, FMensagem.Parametro2,
            FMensagem.Parametro3, VYNFDTransport::ConvertToString(t));
}

void ThreadMensagemMaquinaSupervisor::MoverProcessos() {
  std::string resultado;
  try {
    // Either this or the catch sets resultado. The reply's Acao is the one thing that still tells
    // moving up from moving down.
    resultado = GravarSequencias();
  } catch (const std::exception& e) {
    resultado = e.what();
  }
  ResponderResultado(resultado);
}

// Every row or none: a row that changes nothing or fails undoes the others.
std::string ThreadMensagemMaquinaSupervisor::GravarSequencias() {
  data::Transacao transacao(FConnection, kRollbackFalhou);
  // Rows are separated by ";" and their fields by ":", as order, sub-order, process, old and new
  // sequence. "10:1:P7:20:30;10:1:P8:30:20" moves P7 from 20 to 30 and P8 from 30 to 20.
  for (const std::string& linha : Objetos::SepararTexto(';', FMensagem.Mensagem)) {
    const std::vector<std::string> campos = Objetos::SepararTexto(':', linha);
    const int os = StrToInt(Parte(campos, 0));
    const int osAux = StrToInt(Parte(campos, 1));
    const std::string& processo = Parte(campos, 2);
    // Used in the history text alone; it is not compared with the sequence stored in the database.
    const std::string& antiga = Parte(campos, 3);
    const std::string& nova = Parte(campos, 4);
    // Throws where ReabrirNaBase returns, because earlier rows may already be changed and only
    // leaving before Commit undoes them.
    if (FConnection.Execute("update TPRO_PRO set SEQ = :SEQ where COD_EMPRESA = :COD_EMPRESA and CODIGO = :CODIGO",
                            {{"SEQ", StrToInt(nova)}, {"COD_EMPRESA", kEmpresa}, {"CODIGO", processo}}) == 0)
      throw std::runtime_error(kPPNaoEncontrado);
    // Parametro1 and Parametro2 swap roles compared with ReabrirNaBase: here the second is passed
    // first, as text, and the first is the number.
    RegistrarHistoricoProcesso(FConnection, FMensagem.Parametro2, StrToInt(FMensagem.Parametro1), os, osAux, processo,
                               "Alteração de Sequência: " + antiga + " para " + nova, false);
  }
  transacao.Commit();
  return "OK";
}

}  // namespace vyn
