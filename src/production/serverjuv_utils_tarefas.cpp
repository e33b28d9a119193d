// Supervisors' actions on a machine's task list: pins, releases, moves,
// machine locks, finishing a process by hand and the sub-order's history.
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/datetime.h"
#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "framework/data/connection/transacao.h"
#include "production/bl_apontamento.h"
#include "production/serverjuv_utils.h"

namespace vyn {
namespace {

constexpr const char* kSomenteTresPrimeiras = "Somente é possível fixar as 3 (três) primeiras tarefas!";
constexpr const char* kFixarIncorreto =
    "Impossível fixar a tarefa atual!\r\rCom essa modificação, tarefas serão fixadas em posições incorretas.";
constexpr const char* kLiberarIncorreto =
    "Impossível liberar a tarefa atual!\r\rCom essa modificação, tarefas serão fixadas em posições incorretas.";
constexpr const char* kTarefaInvalida =
    "Erro ao reordenar tarefas!\r\rTarefa informada inválida ou a lista de tarefas atual mudou!\r\r"
    "Recarregue a lista de tarefas e tente novamente.";
constexpr const char* kFixadaAlemDeTres =
    "Erro ao reordenar tarefas!\r\rNão é possível reordenar tarefas fixadas para sequencias maiores que 3!";
constexpr const char* kFixadasDeslocadas =
    "Impossível realocar a tarefa na posição selecionada!\r\rCom essa modificação, tarefas que estão atualmente "
    "fixadas serão deslocadas para posições incorretas!\r\rLibere as tarefas fixadas para conseguir realizar essa "
    "operação.";
constexpr const char* kRealocarIncorreto =
    "Impossível realocar a tarefa na posição selecionada!\r\rCom essa modificação, tarefas serão fixadas em "
    "posições incorretas.";
constexpr const char* kListaMudou =
    "Não foi possível reordenar a tarefa selecionada!\rA lista de tarefas atual mudou enquanto as alterações "
    "estavam sendo feitas.\r\rRecarregue a lista de tarefas e tente reordenar novamente.";
constexpr const char* kPPNaoEncontrado = "Erro : PP não encontrado.";

// Pinned tasks occupy an unbroken run of positions that starts at 1 and ends here at the latest.
// FixarTarefa, LiberarTarefa and ReordenarTarefa each refuse a change that would break that run.
constexpr int kUltimaFixavel = 3;

// Each change runs in a transaction of its own, or in the caller's when one
// is open; any error rolls back and leaves.
constexpr std::string_view kRollbackFalhou = "Rollback da lista de tarefas falhou: ";

// Pin, release and move of one machine wait for each other here, so no
// check is outdated by the time its write lands.
void TravarListaDaMaquina(data::Connection& connection, int maquina) {
  // The rows returned are dropped, since the query is run for its row lock alone. Callers open
  // their transaction before calling this, so the lock is held while they check and write.
  connection.Query(connection.Dialect().LockRowsSql("TMAQUINA", "CODIGO = :COD_MAQUINA"), {{"COD_MAQUINA", maquina}});
}

// A pin row is identified by these five values and holds no position. The position is found by
// joining back to the task, so a pin follows its task when the task moves. The names must match
// the placeholders in kFiltroTrava and in the insert of FixarTarefa.
data::Params ChaveTrava(int empresa, int os, int osAux, int maquina, const std::string& processo) {
  return {{"COD_EMPRESA", empresa},
          {"COD_OS", os},
          {"COD_OS_AUX", osAux},
          {"COD_MAQUINA", maquina},
          {"COD_OPERACAO", processo}};
}

// Starts with a space because it is appended straight after a table name.
constexpr const char* kFiltroTrava =
    " where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX"
    " and COD_MAQUINA = :COD_MAQUINA and COD_OPERACAO = :COD_OPERACAO";

int Sequencia(const MemTable& lista, size_t r) { return static_cast<int>(lista.Get(r, "SEQUENCIA").AsInteger()); }
int Codigo(const MemTable& lista, size_t r) { return static_cast<int>(lista.Get(r, "CODIGO").AsInteger()); }

// The row of the task, or RowCount() when it is not in the list.
size_t LinhaDaTarefa(const MemTable& lista, int tarefa) {
  // Matches on the task's CODIGO alone and stops at the first hit. The result must be compared
  // with RowCount() before it is used as a row index.
  for (size_t r = 0; r < lista.RowCount(); ++r)
    if (Codigo(lista, r) == tarefa) return r;
  return lista.RowCount();
}

bool EstaFixada(const MemTable& fixadas, int tarefa) { return LocalizarTarefa(fixadas, tarefa); }

// Moving up, the tasks from the destination to the old place go one down;
// moving down, those after the old place up to the destination go one up.
void DeslocarTarefas(MemTable& lista, size_t linha, int atual, int destino) {
  // With positions 1 to 4, moving the task at 4 to 2 turns 2 into 3 and 3 into 4, then puts the
  // moved task at 2. Moving the task at 1 to 3 turns 2 into 1 and 3 into 2. Positions outside the
  // two ends keep their value.
  for (size_t r = 0; r < lista.RowCount(); ++r) {
    if (r == linha) continue;
    // Read once before any write, so both tests judge the old position. They cannot both hold,
    // because one needs the destination below the current position and the other needs it above.
    const int p = Sequencia(lista, r);
    if (destino < atual && p >= destino && p < atual) lista.Set(r, "SEQUENCIA", Value(p + 1));
    if (atual < destino && p > atual && p <= destino) lista.Set(r, "SEQUENCIA", Value(p - 1));
  }
  lista.Set(linha, "SEQUENCIA", Value(destino));
}

// Positions come from the shifted list, not from the SEQUENCIA column of the pinned list, which
// still shows where the tasks were before the move. A pinned task absent from the list gives 0 and
// so does not count as past the third.
bool FixadaAlemDaTerceira(const MemTable& lista, const MemTable& fixadas) {
  for (size_t r = 0; r < fixadas.RowCount(); ++r)
    if (SequenciaDaTarefa(lista, Codigo(fixadas, r)) > kUltimaFixavel) return true;
  return false;
}

// Each changed position is written only where the row still holds the
// position read: a row moved or removed meanwhile fails the whole move.
void GravarPosicoes(data::Connection& connection, const MemTable& lida, const MemTable& lista) {
  // A database error in the loop reaches the user with the same text as a row that changed
  // meanwhile. The rows already updated are undone by the transaction of ReordenarTarefa when the
  // exception leaves it.
  try {
    for (size_t r = 0; r < lista.RowCount(); ++r) {
      // Both tables hold the same rows in the same order, because one is a copy of the other taken
      // before the shift. Comparing by row index therefore finds the moved tasks, and the rest
      // cause no update.
      if (Sequencia(lista, r) == Sequencia(lida, r)) continue;
      const int64_t n = connection.Execute(
          "update TLISTA_TAREFA set SEQUENCIA = :NOVA "
          "where COD_EMPRESA = :COD_EMPRESA and CODIGO = :CODIGO and SEQUENCIA = :LIDA",
          {{"NOVA", Sequencia(lista, r)},
           {"COD_EMPRESA", lista.Get(r, "COD_EMPRESA")},
           {"CODIGO", lista.Get(r, "CODIGO")},
           {"LIDA", Sequencia(lida, r)}});
      if (n == 0) throw std::runtime_error(kListaMudou);
    }
  } catch (const std::exception&) {
    throw std::runtime_error(kListaMudou);
  }
}

// Steps 3 onwards of a move, on the lists read under the machine's lock.
void MoverNaLista(data::Connection& connection, MemTable lista, const MemTable& fixadas, int tarefa, int destino) {
  // The copy must be taken before the shift: GravarPosicoes uses it to find the rows that changed
  // and to guard each update with the old position.
  const MemTable lida = lista;
  const int atual = SequenciaDaTarefa(lista, tarefa);
  // Position 0 doubles as "not in the list", so a task that has left this machine's list ends
  // here, and so does a destination of 0.
  if (atual == 0 || destino == 0) throw std::runtime_error(kTarefaInvalida);
  if (destino == atual) return;
  // Tested ahead of the range checks below, so sending a pinned task to position 9 of a list of
  // five is an error and not a silent no-op.
  if (EstaFixada(fixadas, tarefa) && destino > kUltimaFixavel) throw std::runtime_error(kFixadaAlemDeTres);
  // The list is ordered by SEQUENCIA, so its last row has the highest position, and it has at
  // least one row because the task was found in it. In a list of 1 to 5, moving task 2 to 9
  // changes nothing and raises no error.
  if (atual < destino && destino > Sequencia(lista, lista.RowCount() - 1)) return;
  // The same rule at the top of the list. Negative destinations end here too.
  if (destino < atual && destino < Sequencia(lista, 0)) return;
  // The shift happens in memory first, so both pin checks see the final order and nothing is
  // written if either refuses it.
  DeslocarTarefas(lista, LinhaDaTarefa(lista, tarefa), atual, destino);
  // An unpinned task moved from 5 to 2 pushes a task pinned at 3 down to 4, which is refused here.
  if (FixadaAlemDaTerceira(lista, fixadas)) throw std::runtime_error(kFixadasDeslocadas);
  // Catches gaps inside the first three. With pins at 1 and 2, moving an unpinned task from 5 to 1
  // would leave the pins at 2 and 3 with nothing pinned at 1.
  ValidarTarefasFixadas(lista, fixadas);
  GravarPosicoes(connection, lida, lista);
}

// Reads the first row, so the table must not be empty. RegistrarHistoricoProcesso checks that
// before it builds the block.
std::string Texto(const MemTable& t, const char* coluna) { return t.Get(0, coluna).AsString(); }

std::string HoraLonga(const Value& v) {
  return v.IsNull() ? std::string() : FormatDateTime("hh:nn:ss", v.AsDateTime());
}

}  // namespace

// The pin table has no position, so the five-column join finds the pinned task and the filter
// tests where that task stands now. Inside a transaction that holds the machine's lock, the answer
// stays valid until the write.
bool TarefaFixadaNaSequencia(data::Connection& connection, int maquina, int posicao) {
  return connection
             .QueryValue(
                 "select count(*) from TLISTA_TAREFA_TRAVA TR "
                 "join TLISTA_TAREFA T on T.COD_EMPRESA = TR.COD_EMPRESA and T.COD_OS = TR.COD_OS"
                 " and T.COD_OS_AUX = TR.COD_OS_AUX and T.COD_MAQUINA = TR.COD_MAQUINA"
                 " and T.COD_OPERACAO = TR.COD_OPERACAO "
                 "where T.COD_MAQUINA = :COD_MAQUINA and T.SEQUENCIA = :SEQUENCIA",
                 {{"COD_MAQUINA", maquina}, {"SEQUENCIA", posicao}})
             .AsInteger() > 0;
}

// Pins are added from the top down: position 1 needs nothing, 2 needs 1 pinned, and 3 needs both 1
// and 2. The position serves these checks, while the pin itself is stored under the key of order,
// sub-order, machine and process.
void FixarTarefa(data::Connection& connection, int empresa, int os, int osAux, int maquina, int posicao,
                 const std::string& processo) {
  // Refused before the transaction opens, so no lock is taken for a request that cannot succeed.
  if (posicao > kUltimaFixavel) throw std::runtime_error(kSomenteTresPrimeiras);
  data::Transacao transacao(connection, data::Transacao::Modo::kJuntaSeAberta, kRollbackFalhou);
  TravarListaDaMaquina(connection, maquina);
  auto fixada = [&](int p) { return TarefaFixadaNaSequencia(connection, maquina, p); };
  if ((posicao == 2 && !fixada(1)) || (posicao == 3 && (!fixada(1) || !fixada(2))))
    throw std::runtime_error(kFixarIncorreto);
  const data::Params chave = ChaveTrava(empresa, os, osAux, maquina, processo);
  // Pinning a task that is already pinned succeeds and adds no second row.
  if (connection.QueryValue(std::string("select count(*) from TLISTA_TAREFA_TRAVA") + kFiltroTrava, chave)
          .AsInteger() == 0)
    connection.Execute(
        "insert into TLISTA_TAREFA_TRAVA (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_MAQUINA, COD_OPERACAO) "
        "values (:COD_EMPRESA, :COD_OS, :COD_OS_AUX, :COD_MAQUINA, :COD_OPERACAO)",
        chave);
  transacao.Commit();
}

// The mirror of FixarTarefa: pins are removed from the bottom up. With 1, 2 and 3 pinned, 3 has to
// be released first, then 2, then 1, so that no gap opens above a remaining pin.
void LiberarTarefa(data::Connection& connection, int empresa, int os, int osAux, int maquina, int posicao,
                   const std::string& processo) {
  data::Transacao transacao(connection, data::Transacao::Modo::kJuntaSeAberta, kRollbackFalhou);
  TravarListaDaMaquina(connection, maquina);
  auto fixada = [&](int p) { return TarefaFixadaNaSequencia(connection, maquina, p); };
  if (((posicao == 1 || posicao == 2) && fixada(3)) || (posicao == 1 && fixada(2)))
    throw std::runtime_error(kLiberarIncorreto);
  // Releasing a task that has no pin deletes nothing and still succeeds.
  connection.Execute(std::string("delete from TLISTA_TAREFA_TRAVA") + kFiltroTrava,
                     ChaveTrava(empresa, os, osAux, maquina, processo));
  transacao.Commit();
}

void ReordenarTarefa(data::Connection& connection, int maquina, int tarefa, int destino) {
  data::Transacao transacao(connection, data::Transacao::Modo::kJuntaSeAberta, kRollbackFalhou);
  TravarListaDaMaquina(connection, maquina);
  // Both lists must be read after the lock. Their order relative to each other does not matter,
  // since neither read changes anything.
  MoverNaLista(connection, AbrirListaTarefaMaquina(connection, maquina), AbrirTarefasFixadasMaquina(connection, maquina),
               tarefa, destino);
  transacao.Commit();
}

// Tasks at position 0 are left out, so a move neither finds nor shifts them. MoverNaLista depends
// on the ordering to take the first and last rows as the ends of the list, and GravarPosicoes
// needs COD_EMPRESA and CODIGO for its updates.
MemTable AbrirListaTarefaMaquina(data::Connection& connection, int maquina) {
  return connection.Query(
      "select COD_EMPRESA, CODIGO, COD_MAQUINA, SEQUENCIA, COD_OS, COD_OS_AUX, COD_OPERACAO from TLISTA_TAREFA "
      "where COD_MAQUINA = :COD_MAQUINA and SEQUENCIA > 0 order by SEQUENCIA, COD_EMPRESA, CODIGO",
      {{"COD_MAQUINA", maquina}});
}

MemTable AbrirTarefasFixadasMaquina(data::Connection& connection, int maquina) {
  return connection.Query(
      "select T.COD_EMPRESA, T.COD_MAQUINA, T.CODIGO, T.SEQUENCIA from TLISTA_TAREFA T "
      "join TLISTA_TAREFA_TRAVA TR on TR.COD_EMPRESA = T.COD_EMPRESA and TR.COD_OS = T.COD_OS"
      " and TR.COD_OS_AUX = T.COD_OS_AUX and TR.COD_MAQUINA = T.COD_MAQUINA"
      " and TR.COD_OPERACAO = T.COD_OPERACAO "
      "where T.COD_MAQUINA = :COD_MAQUINA and T.SEQUENCIA > 0 order by T.SEQUENCIA, T.COD_EMPRESA, T.CODIGO",
      {{"COD_MAQUINA", maquina}});
}

// Returning 0 for a missing task is unambiguous with the lists read here, as they hold positions
// above 0.
int SequenciaDaTarefa(const MemTable& lista, int tarefa) {
  const size_t r = LinhaDaTarefa(lista, tarefa);
  return r < lista.RowCount() ? Sequencia(lista, r) : 0;
}

// If two rows share a position, the first one in the list is returned. A position nobody holds
// gives 0.
int TarefaNaSequencia(const MemTable& lista, int posicao) {
  for (size_t r = 0; r < lista.RowCount(); ++r)
    if (Sequencia(lista, r) == posicao) return Codigo(lista, r);
  return 0;
}

bool LocalizarTarefa(const MemTable& lista, int tarefa) { return LinhaDaTarefa(lista, tarefa) < lista.RowCount(); }

bool TarefaDaSequenciaFixada(const MemTable& lista, const MemTable& fixadas, int posicao) {
  const int tarefa = TarefaNaSequencia(lista, posicao);
  return tarefa != 0 && EstaFixada(fixadas, tarefa);
}

// Changes the table in memory and leaves the other rows where they are, so the caller has to keep
// positions unique. A task that is not in the list is ignored.
void AlterarSequenciaTarefa(MemTable& lista, int tarefa, int posicao) {
  const size_t r = LinhaDaTarefa(lista, tarefa);
  if (r < lista.RowCount()) lista.Set(r, "SEQUENCIA", Value(posicao));
}

// Accepts no pins, 1, 1 and 2, or 1 to 3. Pins at 1 and 3 fail because 3 is pinned while 2 is not.
// Pins past position 3 are not looked at here; FixadaAlemDaTerceira covers those.
void ValidarTarefasFixadas(const MemTable& lista, const MemTable& fixadas) {
  const bool p1 = TarefaDaSequenciaFixada(lista, fixadas, 1);
  const bool p2 = TarefaDaSequenciaFixada(lista, fixadas, 2);
  const bool p3 = TarefaDaSequenciaFixada(lista, fixadas, 3);
  if (((p2 || p3) && !p1) || (p3 && !p2)) throw std::runtime_error(kRealocarIncorreto);
}

// The machine's code and name are written in one statement, so they change together. The name is
// looked up in the process's own company and becomes null when that company has no such machine.
void TravarMaquinaProcesso(data::Connection& connection, const std::string& processo, int maquina) {
  const int64_t n = connection.Execute(
      "update TPRO_PRO set TRAVAR_MAQUINA = 1, MAQ_TRAVADA_PELO_DDO = 0, COD_MAQUINA = :COD_MAQUINA,"
      " MAQUINA = (select M.NOME from TMAQUINA M"
      " where M.COD_EMPRESA = TPRO_PRO.COD_EMPRESA and M.CODIGO = :COD_MAQUINA) "
      "where CODIGO = :CODIGO",
      {{"COD_MAQUINA", maquina}, {"CODIGO", processo}});
  if (n == 0) throw std::runtime_error("Não foi possível travar a máquina no processo informado!");
}

// Clears the flag and leaves the machine's code and name in the process. The supervisor list then
// stops comparing the process's machine with the task's.
void DestravarMaquinaProcesso(data::Connection& connection, const std::string& processo) {
  const int64_t n =
      connection.Execute("update TPRO_PRO set TRAVAR_MAQUINA = 0 where CODIGO = :CODIGO", {{"CODIGO", processo}});
  if (n == 0) throw std::runtime_error("Não foi possível destravar a máquina no processo informado!");
}

// Closes the open reports, marks the process finished, records it once in the finished list and in
// the sub-order's history, and asks for the order's recalculation. The reports are closed before
// this method opens its transaction, so they are not part of it unless the caller already had one
// open.
void FinalizarProcesso(data::Connection& connection, int empresa, int funcionario, int maquina,
                       const std::string& usuario, const std::string& processo, const std::string& aplicacao) {
  FecharApontamentosMaquina(connection, maquina, processo);
  // One clock reading feeds both columns, so the date and the time belong to the same moment even
  // around midnight.
  const TDateTime agora = BLApontamento::Agora();
  const data::Params chave{{"COD_EMPRESA", empresa}, {"CODIGO", processo}};
  // The process row's update comes first: a second finish of the process
  // waits here and then sees the first one's finished row.
  data::Transacao transacao(connection, data::Transacao::Modo::kJuntaSeAberta, kRollbackFalhou);
  data::Params marcas = chave;
  marcas.Set("DT_FINALIZACAO", Value::FromDateTime(DateOf(agora)))
      .Set("HR_FINALIZACAO", Value::FromDateTime(TimeOf(agora)));
  if (connection.Execute("update TPRO_PRO set FINALIZADO = 1, DT_FINALIZACAO = :DT_FINALIZACAO,"
                         " HR_FINALIZACAO = :HR_FINALIZACAO where COD_EMPRESA = :COD_EMPRESA and CODIGO = :CODIGO",
                         marcas) == 0)
    throw std::runtime_error(kPPNaoEncontrado);
  // The order and sub-order come from the process row itself. The update above has just matched
  // that row, so reading row 0 is valid.
  const MemTable pp = connection.Query(
      "select COD_OS, COD_OS_AUX from TPRO_PRO where COD_EMPRESA = :COD_EMPRESA and CODIGO = :CODIGO", chave);
  const int os = static_cast<int>(pp.Get(0, "COD_OS").AsInteger());
  const int osAux = static_cast<int>(pp.Get(0, "COD_OS_AUX").AsInteger());
  const data::Params finalizado{
      {"COD_EMPRESA", empresa}, {"COD_OS", os}, {"COD_OS_AUX", osAux}, {"COD_PROCESSO", processo}};
  // Finishing again refreshes the date and time, but adds neither a second finished row nor a
  // second history block.
  if (connection
          .QueryValue("select count(*) from TLISTA_TAREFA_FINALIZADOS where COD_EMPRESA = :COD_EMPRESA"
                      " and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX and COD_PROCESSO = :COD_PROCESSO",
                      finalizado)
          .AsInteger() == 0) {
    connection.Execute(
        "insert into TLISTA_TAREFA_FINALIZADOS (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO) "
        "values (:COD_EMPRESA, :COD_OS, :COD_OS_AUX, :COD_PROCESSO)",
        finalizado);
    RegistrarHistoricoProcesso(connection, usuario, funcionario, os, osAux, processo,
                               "Finalizado manualmente através do " + aplicacao + ".", false);
  }
  SolicitarRecalculoDDO(connection, empresa, os);
  transacao.Commit();
}

// A blank process code drops the second filter, and the open reports of the whole machine are then
// closed. Otherwise blanks are trimmed on both sides, so a padded code still matches.
void FecharApontamentosMaquina(data::Connection& connection, int maquina, const std::string& processo) {
  std::string sql = "select COD_BARR, COD_FUNCIONARIO, QTDE from TAPONTA_ABERTO where COD_MAQUINA = :COD_MAQUINA";
  data::Params params{{"COD_MAQUINA", maquina}};
  const std::string codigo = Trim(processo);
  if (!codigo.empty()) {
    sql += " and ltrim(rtrim(COD_BARR)) = :COD_BARR";
    params.Set("COD_BARR", codigo);
  }
  const MemTable abertos = connection.Query(sql + " order by COD_EMPRESA, CODIGO", params);
  // The whole result is already in memory, so closing reports inside the loop does not disturb the
  // iteration.
  for (size_t r = 0; r < abertos.RowCount(); ++r)
    BLApontamento::FecharTodos(connection, nullptr, abertos.Get(r, "COD_BARR").AsString(),
                               static_cast<int>(abertos.Get(r, "COD_FUNCIONARIO").AsInteger()), maquina,
                               BLApontamento::Agora(), static_cast<int>(abertos.Get(r, "QTDE").AsInteger()), "", -1, -1,
                               -1, {}, "", "");
}

// Builds the text from the first row of the process without touching the database. The user and
// the time appear in the header alone, so FinalizarProcesso, which passes no header, leaves them
// out of its block.
std::string BlocoHistoricoProcesso(const MemTable& p, const std::string& usuario, int codUsuario,
                                   const std::string& texto, bool cabecalho, TDateTime agora) {
  const std::string fim = "\r\n";
  std::string b = fim;
  if (cabecalho)
    b += std::string(41, '=') + fim + "Usuário: (" + std::to_string(codUsuario) + ")" + usuario + " - " +
         FormatDateTime("dd/mm/yy hh:mm ", agora) + fim + " " + fim;
  b += "Processo: " + Texto(p, "CODIGO") + " Seq.: " + Texto(p, "SEQ") + fim;
  b += "Tp. Serviço.: " + Texto(p, "COD_TP_SERVICO") + " - " + Texto(p, "NOME_TP_SERVICO") + fim;
  b += "Máq.: " + Texto(p, "COD_MAQUINA") + " - " + Texto(p, "NOME_MAQUINA") + fim;
  b += "Func.: " + Texto(p, "COD_FUNCIONARIO") + " - " + Texto(p, "APELIDO") + fim;
  b += "Setup: " + HoraLonga(p.Get(0, "TEMPO_SETUP_TIME")) + fim;
  b += "Tempo: Unit.: " + Texto(p, "ESTIMATIVA_TIME_UNI") + "  Total: " + Texto(p, "ESTIMATIVA_TIME") + fim;
  if (!texto.empty()) b += texto + fim;
  return b;
}

// Appends one block to the sub-order's history. A missing order, sub-order or process ends the
// call quietly, so it does not stop the operation that wanted the record.
void RegistrarHistoricoProcesso(data::Connection& connection, const std::string& usuario, int codUsuario, int os,
                                int osAux, const std::string& processo, const std::string& texto, bool cabecalho) {
  if (os <= 0 || osAux <= 0) return;
  const data::SqlDialect& d = connection.Dialect();
  // Left joins keep a process that has no matching service type, machine or employee. The row cap
  // is asked for both after the select and at the end, because SQL dialects differ in where they
  // accept it.
  const MemTable p = connection.Query(
      "select " + d.Top(1) +
          "P.CODIGO, P.COD_EMPRESA, P.SEQ, P.COD_TP_SERVICO, S.TIPO as NOME_TP_SERVICO, P.COD_MAQUINA,"
          " M.NOME as NOME_MAQUINA, P.COD_FUNCIONARIO, F.APELIDO, P.TEMPO_SETUP_TIME, P.ESTIMATIVA_TIME_UNI,"
          " P.ESTIMATIVA_TIME from TPRO_PRO P"
          " left join TTP_MAQU S on S.COD_EMPRESA = P.COD_EMPRESA and S.CODIGO = P.COD_TP_SERVICO"
          " left join TMAQUINA M on M.COD_EMPRESA = P.COD_EMPRESA and M.CODIGO = P.COD_MAQUINA"
          " left join TFUNCION F on F.COD_EMPRESA = P.COD_EMPRESA and F.CODIGO = P.COD_FUNCIONARIO"
          " where P.CODIGO = :CODIGO order by P.COD_EMPRESA" +
          d.Limit(1),
      {{"CODIGO", processo}});
  if (p.IsEmpty()) return;
  const std::string bloco = BlocoHistoricoProcesso(p, usuario, codUsuario, texto, cabecalho, BLApontamento::Agora());
  // In standard SQL, null joined to text gives null, so without the coalesce the first block of an
  // empty history would be lost.
  connection.Execute("update TOS_AUX set HISTORICO_PP = " + d.Concat({"coalesce(HISTORICO_PP, '')", ":BLOCO"}) +
                         " where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and CODIGO = :CODIGO",
                     {{"BLOCO", bloco}, {"COD_EMPRESA", p.Get(0, "COD_EMPRESA")}, {"COD_OS", os}, {"CODIGO", osAux}});
}

// Raises a flag on the order; no indicator is calculated in this call.
void SolicitarRecalculoDDO(data::Connection& connection, int empresa, int os) {
  connection.Execute("update TOS set RECALC_INDICADORES_DDO = 1 where COD_EMPRESA = :COD_EMPRESA and CODIGO = :CODIGO",
                     {{"COD_EMPRESA", empresa}, {"CODIGO", os}});
}

}  // namespace vyn
