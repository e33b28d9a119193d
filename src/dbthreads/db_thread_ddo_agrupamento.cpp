// After the merge: each machine's queue grouped around its current job, the
// first task locked to its machine, the queues renumbered around pins and
// cut to length, the previous processes stored on the tasks, and every
// listed process told where it stands.
#include <algorithm>
#include <map>
#include <set>

#include "core/regional.h"
#include "core/text_utils.h"
#include "dbthreads/db_thread_ddo.h"
#include "dbthreads/db_thread_ddo_walk.h"
#include "dbthreads/dbthread_utils.h"
#include "dbthreads/valores_sql.h"

namespace vyn::dbthreads {
namespace {

// Must exceed any real position, because Reordenar both sorts by it and recognises unplaced rows
// by comparing with it.
constexpr int kSemPosicao = 9999;  // a queue row not yet placed
// Counted in characters, as CortarTexto does, not in bytes.
constexpr size_t kTamanhoInfo = 2000;

bool Converter(ETipoCampoBlob t) { return t == ETipoCampoBlob::tcVarbinary; }
// Null reads as 0, which for SEQUENCIA is also the value of a started or last reported job.
int Inteiro(const MemTable& t, size_t l, const char* c) { return static_cast<int>(t.Get(l, c).AsInteger(0)); }

// The items of a grouping value, the letters of Windows-1252 upper-cased; blanks
// before an item are skipped and empty items dropped.
std::set<std::string> Itens(const std::string& valor) {
  // Example: "  A| b||a" gives {"A", "B"}. Trailing blanks are kept, so "A " and "A" are different
  // items.
  std::set<std::string> itens;
  for (const std::string& parte : SplitText('|', valor)) {
    const size_t inicio = parte.find_first_not_of(' ');
    if (inicio == std::string::npos) continue;
    itens.insert(AnsiUpperCase(parte.substr(inicio)));
  }
  return itens;
}

// False when either set is empty, so an empty reference groups nothing.
bool Compartilha(const std::set<std::string>& a, const std::set<std::string>& b) {
  for (const std::string& item : a)
    if (b.count(item)) return true;
  return false;
}

// empresa and codigo identify the row for the update. A pinned row must arrive in Reordenar with
// nova already equal to its sequencia.
struct LinhaFila {
  int empresa = 0;
  int codigo = 0;
  int sequencia = 0;
  std::string valor;
  bool fixa = false;
  int nova = kSemPosicao;
};

// The grouping: pinned rows keep their place, rows sharing an item with the
// reference follow the counter in their order, then all others.
void Reordenar(std::vector<LinhaFila>& linhas, const std::set<std::string>& referencia) {
  // Needs the rows in ascending sequence. With reference {A} and the queue X1, A2, B3 (pinned),
  // A4, this pass gives A2 position 1, keeps B at 3, gives A4 position 4 and leaves X unplaced;
  // the second pass puts X at 5. The gap at 2 is closed later by RecalcularSequenciaTarefas.
  int contador = 0;
  for (LinhaFila& l : linhas) {
    if (l.fixa) {
      contador = l.nova;
    } else if (Compartilha(Itens(l.valor), referencia)) {
      l.nova = ++contador;
    }
  }
  // Pointers are sorted instead of rows, so the new positions land in the caller's vector while
  // its order stays the same.
  std::vector<LinhaFila*> ordem;
  for (LinhaFila& l : linhas) ordem.push_back(&l);
  // Unplaced rows share the same nova and therefore sort last, among themselves by their old
  // sequence.
  std::stable_sort(ordem.begin(), ordem.end(), [](const LinhaFila* a, const LinhaFila* b) {
    return a->nova != b->nova ? a->nova < b->nova : a->sequencia < b->sequencia;
  });
  // Once the placed rows have passed, the counter holds the last placed position, and the others
  // continue from there, even when that position belongs to a pin far down the queue.
  contador = 0;
  for (LinhaFila* l : ordem) {
    if (l->nova != kSemPosicao)
      contador = l->nova;
    else
      l->nova = ++contador;
  }
}

}  // namespace

void DBThreadDdo::InterromperSeEncerrado() const {
  // Leaves by exception and not by return, so no caller can take a half-processed list for a
  // finished step.
  if (Terminated()) throw ListaInterrompida();
}

void DBThreadDdo::AgruparOperacoes(const CfgServico& cfg) {
  LogMessage("\tPós processando lista de tarefas...");
  LogMessage("");
  // The service type is part of the distinct key, so a machine listed under two types is grouped
  // once for each.
  const MemTable t = SQLConnection().Query(
      "select distinct COD_EMPRESA, COD_MAQUINA, COD_TP_SERVICO from TLISTA_TAREFA order by COD_EMPRESA, "
      "COD_MAQUINA, COD_TP_SERVICO");
  if (!cfg.DDO_AGRUPAR_OS) return;
  for (size_t k = 0; k < t.RowCount(); ++k) {
    InterromperSeEncerrado();
    const int maquina = Inteiro(t, k, "COD_MAQUINA");
    LogMessage("\t\tAgrupando operações da máquina \"" + std::to_string(maquina) + "\"...");
    LogMessage("");
    AgruparOperacoesMaquina(Inteiro(t, k, "COD_EMPRESA"), maquina, cfg.DDO_AGRUPAR_OS_CAMPO);
  }
}

// Reads the machine's waiting tasks with their grouping value, marks the pinned ones, takes the
// current job's value as the reference and stores the positions Reordenar assigns. The queue spans
// all companies of GetListaEmpresas, while the reference comes from `empresa` alone.
void DBThreadDdo::AgruparOperacoesMaquina(int empresa, int maquina, const std::string& campo) {
  data::Connection& c = SQLConnection();
  const data::SqlDialect& d = c.Dialect();
  // `campo` is one of the fixed qualified columns of the grouping codes.
  const std::string juncoes =
      " from TLISTA_TAREFA join TOS on TOS.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA and TOS.CODIGO = "
      "TLISTA_TAREFA.COD_OS join TOS_AUX on TOS_AUX.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA and TOS_AUX.COD_OS = "
      "TLISTA_TAREFA.COD_OS and TOS_AUX.CODIGO = TLISTA_TAREFA.COD_OS_AUX";
  // The grouping columns include codes as well as free text; the cast makes them all comparable as
  // text.
  const std::string valor = "cast(" + campo + " as varchar(2000)) as VALOR";
  // The joins are inner, so a task without its order or sub-order row is not seen here and keeps
  // its sequence. Sequence 0 is excluded because that job is not waiting.
  const MemTable fila = c.Query(
      "select TLISTA_TAREFA.COD_EMPRESA, TLISTA_TAREFA.CODIGO, TLISTA_TAREFA.SEQUENCIA, TLISTA_TAREFA.COD_OPERACAO, " +
          valor + juncoes + " where TLISTA_TAREFA.COD_EMPRESA in " + GetListaEmpresas(c) +
          " and TLISTA_TAREFA.COD_MAQUINA = :M and TLISTA_TAREFA.SEQUENCIA > 0 order by TLISTA_TAREFA.SEQUENCIA",
      {{"M", maquina}});
  if (fila.IsEmpty()) return;
  const MemTable travas = c.Query("select COD_EMPRESA, COD_OPERACAO from TLISTA_TAREFA_TRAVA where COD_EMPRESA in " +
                                      GetListaEmpresas(c) + " and COD_MAQUINA = :M",
                                  {{"M", maquina}});
  std::set<std::pair<int, std::string>> fixas;
  for (size_t k = 0; k < travas.RowCount(); ++k)
    fixas.insert({Inteiro(travas, k, "COD_EMPRESA"), travas.Get(k, "COD_OPERACAO").AsString()});
  std::vector<LinhaFila> linhas;
  for (size_t k = 0; k < fila.RowCount(); ++k) {
    LinhaFila l;
    l.empresa = Inteiro(fila, k, "COD_EMPRESA");
    l.codigo = Inteiro(fila, k, "CODIGO");
    l.sequencia = Inteiro(fila, k, "SEQUENCIA");
    l.valor = fila.Get(k, "VALOR").AsString();
    // Empty values never group together.
    if (l.valor.empty()) l.valor = "#VYN#" + std::to_string(l.empresa) + "_" + std::to_string(l.codigo);
    l.fixa = fixas.count({l.empresa, fila.Get(k, "COD_OPERACAO").AsString()}) > 0;
    // Reordenar takes a pinned row's place from nova, so it is set before the call.
    if (l.fixa) l.nova = l.sequencia;
    linhas.push_back(std::move(l));
  }
  // The reference is the job at sequence 0 or, without one, the first waiting task. If neither
  // exists or its value is empty, no items result and the queue is only renumbered behind its
  // pins.
  const MemTable atual =
      c.Query("select " + d.Top(1) + valor + juncoes +
                  " where TLISTA_TAREFA.COD_EMPRESA = :E and TLISTA_TAREFA.COD_MAQUINA = :M and "
                  "TLISTA_TAREFA.SEQUENCIA in (0, 1) order by TLISTA_TAREFA.SEQUENCIA" + d.Limit(1),
              {{"E", empresa}, {"M", maquina}});
  Reordenar(linhas, atual.IsEmpty() ? std::set<std::string>{} : Itens(atual.Get(0, "VALOR").AsString()));
  // Rows are updated one by one, so two tasks of a machine can briefly hold the same SEQUENCIA.
  for (const LinhaFila& l : linhas)
    if (l.nova != l.sequencia)
      c.Execute("update TLISTA_TAREFA set SEQUENCIA = :S where COD_EMPRESA = :E and CODIGO = :C",
                {{"S", l.nova}, {"E", l.empresa}, {"C", l.codigo}});
}

// Locks the machine's first waiting task to it, then removes locked processes from the queues of
// other machines. If P leads the queues of machines 3 and 5, handling 3 first locks P there and
// deletes its row at 5, whose next task then becomes the first. Postponing the delete until all
// machines were done would leave P at the head of both.
void DBThreadDdo::TravarPrimeiraTarefa(int empresa, int maquina) {
  data::Connection& c = SQLConnection();
  const data::SqlDialect& d = c.Dialect();
  const MemTable t = c.Query(
      "select " + d.Top(1) +
          "L.COD_OS, L.COD_OS_AUX, L.COD_OPERACAO, coalesce(K.TRAVAR_MAQUINA, 0) as TRAVAR_MAQUINA from TLISTA_TAREFA "
          "L join TKPI_PRO_PRO K on K.COD_EMPRESA = L.COD_EMPRESA and K.COD_OS = L.COD_OS and K.COD_OS_AUX = "
          "L.COD_OS_AUX and K.COD_PROCESSO = L.COD_OPERACAO where L.COD_EMPRESA = :E and L.COD_MAQUINA = :M and "
          "L.SEQUENCIA > 0 order by L.SEQUENCIA" + d.Limit(1),
      {{"E", empresa}, {"M", maquina}});
  // An existing lock is not written again, because TravarMaquinaProcessoDDO would mark it as made
  // by this thread. Tasks without a KPI row are passed over by the join.
  if (!t.IsEmpty() && Inteiro(t, 0, "TRAVAR_MAQUINA") == 0)
    TravarMaquinaProcessoDDO(empresa, Inteiro(t, 0, "COD_OS"), Inteiro(t, 0, "COD_OS_AUX"), maquina,
                             t.Get(0, "COD_OPERACAO").AsString());
  // Covers the whole company, not just the process locked above, and has no sequence condition, so
  // rows at 0 go too. A locked process whose KPI row has a null machine is kept, since the
  // comparison is then not true.
  c.Execute("delete from TLISTA_TAREFA where COD_EMPRESA = :E and exists (select 1 from TKPI_PRO_PRO K where "
            "K.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA and K.COD_OS = TLISTA_TAREFA.COD_OS and K.COD_OS_AUX = "
            "TLISTA_TAREFA.COD_OS_AUX and K.COD_PROCESSO = TLISTA_TAREFA.COD_OPERACAO and "
            "coalesce(K.TRAVAR_MAQUINA, 0) = 1 and K.COD_MAQUINA <> TLISTA_TAREFA.COD_MAQUINA)",
            {{"E", empresa}});
}

void DBThreadDdo::TravarMaquinaProcessoDDO(int empresa, int os, int osAux, int maquina, const std::string& processo) {
  data::Connection& c = SQLConnection();
  // Changes the KPI row only. The fresh timestamp and the MAQ_TRAVADA_PELO_DDO mark are what
  // AtualizarProcessosComEstatisticas looks at when it copies the lock to TPRO_PRO.
  c.Execute("update TKPI_PRO_PRO set PCP_DT_ULT_ATU_INDICADOR = " + c.Dialect().Now() +
                ", TRAVAR_MAQUINA = 1, MAQ_TRAVADA_PELO_DDO = 1, COD_MAQUINA = :M, MAQUINA = (select N.NOME from "
                "TMAQUINA N where N.COD_EMPRESA = :E and N.CODIGO = :M) where COD_EMPRESA = :E and COD_OS = :OS and "
                "COD_OS_AUX = :X and COD_PROCESSO = :P",
            {{"E", empresa}, {"OS", os}, {"X", osAux}, {"M", maquina}, {"P", processo}});
}

// Gives each unpinned task the lowest free position in the current order. Sequences 1, 3 (pinned),
// 4, 5 become 1, 3, 2, 4: the second unpinned task fills the gap and the third steps over the pin.
// A pin beyond the end of the queue still leaves a gap before it.
void DBThreadDdo::RecalcularSequenciaTarefas(int /*empresa*/, int maquina) {
  // The machine code alone selects the rows, as the pins are kept.
  data::Connection& c = SQLConnection();
  // CODIGO breaks ties, so equal sequences are separated in the same order each time.
  const MemTable t = c.Query(
      "select L.COD_EMPRESA, L.CODIGO, L.SEQUENCIA, case when exists (select 1 from TLISTA_TAREFA_TRAVA T where "
      "T.COD_MAQUINA = L.COD_MAQUINA and T.COD_OPERACAO = L.COD_OPERACAO) then 1 else 0 end as FIXA from "
      "TLISTA_TAREFA L where L.COD_MAQUINA = :M and L.SEQUENCIA > 0 order by L.SEQUENCIA, L.CODIGO",
      {{"M", maquina}});
  // Collected before any numbering, because a pin further down the queue must already be known
  // when the counter reaches its position.
  std::set<int> fixas;
  for (size_t k = 0; k < t.RowCount(); ++k)
    if (Inteiro(t, k, "FIXA") == 1) fixas.insert(Inteiro(t, k, "SEQUENCIA"));
  int contador = 0;
  for (size_t k = 0; k < t.RowCount(); ++k) {
    if (Inteiro(t, k, "FIXA") == 1) continue;
    // Advances at least once, then on past pinned positions, so no unpinned task receives a number
    // already given out or reserved.
    do ++contador;
    while (fixas.count(contador));
    if (contador == Inteiro(t, k, "SEQUENCIA")) continue;
    c.Execute("update TLISTA_TAREFA set SEQUENCIA = :S where COD_EMPRESA = :E and CODIGO = :C",
              {{"S", contador}, {"E", Inteiro(t, k, "COD_EMPRESA")}, {"C", Inteiro(t, k, "CODIGO")}});
  }
}

void DBThreadDdo::ExcluirTarefasExcedentes(std::optional<int> limite) {
  // A limit of 0 is not the same as none: it removes all waiting tasks and leaves those at
  // sequence 0.
  if (!limite) return;  // no limit configured
  data::Connection& c = SQLConnection();
  const bool converter = Converter(TipoCampoBlob());
  // Compares positions, not row counts, so the queues must be renumbered first or gaps would push
  // tasks over the limit. With a limit of 10, a task pinned at 12 is removed even from a short
  // queue.
  const MemTable t = c.Query(
      "select COD_EMPRESA, COD_OS, COD_OS_AUX, COD_OPERACAO from TLISTA_TAREFA where SEQUENCIA > :L order by "
      "COD_EMPRESA, CODIGO",
      {{"L", *limite}});
  for (size_t k = 0; k < t.RowCount(); ++k) {
    const std::string processo = t.Get(k, "COD_OPERACAO").AsString();
    const std::string texto = "Operação \"" + processo +
                              "\" foi removida da lista de tarefas devido ao limite escolhido de " +
                              std::to_string(*limite) + " operação(ões) por fila.";
    const ChaveProcesso chave{Inteiro(t, k, "COD_EMPRESA"), Inteiro(t, k, "COD_OS"), Inteiro(t, k, "COD_OS_AUX"),
                              processo};
    // The notes are written before the delete because the rows to be removed are the source of the
    // process keys.
    GravarInformacaoDDOOSAux(c, converter, chave.empresa, chave.os, chave.osAux, texto, true, true);
    GravarInformacaoDDOProcesso(c, converter, chave, texto, true);
  }
  c.Execute("delete from TLISTA_TAREFA where SEQUENCIA > :L", {{"L", *limite}});
}

void DBThreadDdo::AtualizarProcessosAnteriores() {
  data::Connection& c = SQLConnection();
  // A process may be queued on several machines; distinct makes the lookup run once, and the
  // update below then reaches all its rows.
  const MemTable t = c.Query(
      "select distinct COD_EMPRESA, COD_OS, COD_OS_AUX, COD_OPERACAO from TLISTA_TAREFA order by COD_EMPRESA, "
      "COD_OS, COD_OS_AUX, COD_OPERACAO");
  for (size_t k = 0; k < t.RowCount(); ++k) {
    InterromperSeEncerrado();
    const ChaveProcesso chave{Inteiro(t, k, "COD_EMPRESA"), Inteiro(t, k, "COD_OS"), Inteiro(t, k, "COD_OS_AUX"),
                              t.Get(k, "COD_OPERACAO").AsString()};
    // Set afresh for each process, so nothing from the previous one can carry over into this
    // update.
    TDateTime inicio = kSemData;
    int maquina = -1;
    std::string nome;
    GetInicioProcesso(c, chave, inicio, maquina, nome, Agora());
    data::Params p{{"M", maquina}, {"N", nome}, {"E", chave.empresa}, {"OS", chave.os}, {"X", chave.osAux},
                   {"P", chave.processo}};
    DefinirData(p, "D", inicio);
    c.Execute("update TLISTA_TAREFA set DT_CONCLU_PP_ANTERIOR = :D, COD_MAQ_PP_ANTERIOR = :M, NOME_MAQ_PP_ANTERIOR = "
              ":N where COD_EMPRESA = :E and COD_OS = :OS and COD_OS_AUX = :X and COD_OPERACAO = :P",
              p);
  }
}

// Collects one text per listed process with its place in each queue, then stores it as the process
// note. It reads the list as it stands, so it has to follow the renumbering and the cut, or the
// notes would name positions that no longer exist.
void DBThreadDdo::AtualizarInfoFilasProcessos() {
  data::Connection& c = SQLConnection();
  const MemTable t = c.Query(
      "select COD_EMPRESA, COD_OS, COD_OS_AUX, COD_OPERACAO, SEQUENCIA, COD_MAQUINA, NOME_MAQUINA from TLISTA_TAREFA "
      "order by COD_EMPRESA, COD_OPERACAO, SEQUENCIA, COD_TP_SERVICO, COD_MAQUINA");
  struct Info {
    ChaveProcesso chave;
    std::string info;
  };
  std::vector<Info> infos;
  // Maps a process to its index in infos, which keeps the order of the query. The key leaves out
  // order and sub-order, so it relies on process codes being unique within a company.
  std::map<std::pair<int, std::string>, size_t> indice;  // process codes compared case-blind
  for (size_t k = 0; k < t.RowCount(); ++k) {
    const int sequencia = Inteiro(t, k, "SEQUENCIA");
    const std::string linha = "Máq.: " + std::to_string(Inteiro(t, k, "COD_MAQUINA")) + " " +
                              t.Get(k, "NOME_MAQUINA").AsString() + " - Seq.: " + std::to_string(sequencia) +
                              (sequencia < 1 ? " (Processo já iniciado ou último apontado)"
                                             : " (Processo aguardando início)");
    const std::string processo = t.Get(k, "COD_OPERACAO").AsString();
    // infos.size() is the index the new entry will get, so the push_back must follow before
    // anything else is added. The spelling of the first row found is the one kept for the key.
    const auto [it, nova] = indice.try_emplace({Inteiro(t, k, "COD_EMPRESA"), AnsiUpperCase(processo)}, infos.size());
    if (nova)
      infos.push_back({{Inteiro(t, k, "COD_EMPRESA"), Inteiro(t, k, "COD_OS"), Inteiro(t, k, "COD_OS_AUX"), processo},
                       linha});
    else
      infos[it->second].info += ";" + linha;
  }
  const bool converter = Converter(TipoCampoBlob());
  for (size_t n = 1; n <= infos.size(); ++n) {
    InterromperSeEncerrado();
    // Logs the first process and then each hundredth: for 250 processes at 1, 100 and 200.
    if (n == 1 || n % 100 == 0) {
      LogMessage("\t\tAtualizando " + std::to_string(n) + "/" + std::to_string(infos.size()) + "...");
      LogMessage("");
    }
    std::string nota;
    // The cut comes before the split, so the last line may end in the middle of an entry. Each ";"
    // then becomes a two-character line break, which can make the stored note slightly longer than
    // kTamanhoInfo.
    for (const std::string& parte : SplitText(';', CortarTexto(infos[n - 1].info, kTamanhoInfo))) {
      const size_t inicio = parte.find_first_not_of(' ');
      nota += (inicio == std::string::npos ? std::string() : parte.substr(inicio)) + "\r\n";
    }
    GravarInformacaoDDOProcesso(c, converter, infos[n - 1].chave, nota, false);
  }
}

}  // namespace vyn::dbthreads
