// The dashboards' datasets: one machine-status row, today's OEE of every
// machine, and a machine's previous, current and upcoming tasks with their
// forecast times.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "handlers/shared/handler_table.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "messaging/dataset_transport.h"
#include "production/view_lista_tarefa.h"
#include "runtime/utilitarios.h"

namespace vyn {
namespace {

using F = TFieldType;

// A TDateTime counts days, so a minute is 60,000 ms over the 86,400,000 ms of a day, about
// 0.000694.
constexpr TDateTime kMinuto = 60000.0 / kMSecsPerDay;

// All three kinds of task share this layout, and rows are filled by column name, so a renamed
// column must be renamed in the fill code and, where it is copied, in the queries too.
// FUNCIONARIO_FOTO is declared but not filled here.
MemTable CriarDataSetTarefaVision() {
  return CreateMemTable({
      {"TIPO", F::ftString, 10},
      {"FUNCIONARIO", F::ftString, 10},
      {"FUNCIONARIO_FOTO", F::ftBlob},
      {"COD_MAQUINA", F::ftInteger},
      {"COD_OPERACAO", F::ftString, 50},
      {"COD_OS", F::ftInteger},
      {"COD_OS_AUX", F::ftInteger},
      {"COD_OS_COMPLETO", F::ftString, 50},
      {"TAREFA_RITIMO", F::ftInteger},
      {"SUBTITULO", F::ftString, 50},
      {"DT_INICIO_PREVISTO", F::ftDateTime},
      {"DT_TERMINO_PREVISTO", F::ftDateTime},
      {"DESENHO", F::ftString, 100},
      {"CLIENTE_NOME", F::ftString, 100},
      {"ITEM_NOME", F::ftString, 100},
      {"TIPO_SERVICO", F::ftString, 100},
      {"ORCAMENTO_NUMERO", F::ftString, 100},
      {"LINHA_03", F::ftString, 400},
  });
}

// A query value as the column it is copied into holds it; NULL stays NULL.
Value ComoColuna(const Column& column, const Value& value) {
  // NULL is passed on before any conversion, so a missing value is not turned into a zero or an
  // empty text.
  if (value.IsNull()) return value;
  if (IsIntegerType(column.type)) return Value(value.AsInteger());
  if (IsTextType(column.type)) return Value(value.AsString());
  if (IsDateType(column.type)) return Value::FromDateTime(value.AsDateTime());
  if (column.type == FieldType::dtDouble) return Value(value.AsFloat());
  // A column type that none of the tests above names takes the value unchanged.
  return value;
}

// The target column, not the query's, decides the type, because databases may return the same
// field in different types.
void Copiar(MemTable& table, size_t r, const char* name, const Value& value) {
  const size_t c = table.ColumnIndex(name);
  table.Set(r, c, ComoColuna(table.Columns()[c], value));
}

// The customer and number of the quotation an order came from (requests of
// the quotation and service modules only), looked up once per order.
class Orcamentos {
 public:
  // Only a reference to the connection is kept, so the object must not outlive it.
  explicit Orcamentos(data::Connection& con) : con_(con) {}

  struct Orcamento {
    std::string cliente, numero;
  };

  // The returned reference points into cache_ and holds only until the next call, since adding an
  // entry may move the vector's contents. AdicionarTarefa copies both texts before it asks again.
  const Orcamento& Do(const Value& empresa, const Value& os) {
    for (const Entrada& e : cache_)
      if (e.empresa == empresa && e.os == os) return e.orcamento;
    // An order without a quotation is stored too, with empty texts, so it is not queried again. If
    // the query throws, nothing is added to the cache.
    cache_.push_back({empresa, os, Ler(empresa, os)});
    return cache_.back().orcamento;
  }

 private:
  struct Entrada {
    Value empresa, os;
    Orcamento orcamento;
  };

  Orcamento Ler(const Value& empresa, const Value& os) {
    const data::SqlDialect& d = con_.Dialect();
    data::Params p;
    // A missing company or order is bound as a typed NULL. No comparison with NULL holds in SQL,
    // so the query then finds no row and the quotation stays empty.
    for (const auto& [name, v] : {std::pair{"COD_EMPRESA", &empresa}, std::pair{"COD_OS", &os}}) {
      if (v->IsNull())
        p.SetNull(name, FieldType::dtInt32);
      else
        p.Set(name, Value(v->AsInteger()));
    }
    // The one-row limit is added at either end of the statement, as the dialect needs it. The
    // ordering makes the choice stable: of several matching quotations, the one with the lowest
    // company and then the lowest code is taken.
    const MemTable t = con_.Query(
        "select " + d.Top(1) +
            "O.CLIENTE as CLIENTE_NOME, O.N_ORCAMENTO as ORCAMENTO_NUMERO from tos_solicitacao_necessidade N"
            " join TSOL_MAX_OS S on N.GUID_SOLICITACAO = S.GUID_PAI"
            " join TORCAMENTO O on O.COD_EMPRESA = S.COD_EMPRESA and O.CODIGO = S.COD_OS"
            " join TOS T on T.COD_EMPRESA = N.COD_EMPRESA and T.CODIGO = N.COD_OS"
            " where N.COD_EMPRESA = :COD_EMPRESA and N.COD_OS = :COD_OS and S.MODULO_ORIGEM in ('P88', 'M14')"
            " order by O.COD_EMPRESA, O.CODIGO" +
            d.Limit(1),
        p);
    if (t.IsEmpty()) return {};
    return {t.Get(0, "CLIENTE_NOME").AsString(), t.Get(0, "ORCAMENTO_NUMERO").AsString()};
  }

  data::Connection& con_;
  std::vector<Entrada> cache_;
};

// Appends a task of kind `tipo` with the columns every kind shares.
size_t AdicionarTarefa(MemTable& table, const char* tipo, const MemTable& q, size_t qr, Orcamentos& orcamentos) {
  // The row's index is returned because the forecast times differ by kind and are set by the
  // caller.
  const size_t r = table.AppendRow();
  table.Set(r, "TIPO", Value(tipo));
  // The employee starts as an empty text, not NULL; only current tasks overwrite it.
  table.Set(r, "FUNCIONARIO", Value(""));
  for (const char* name : {"COD_MAQUINA", "COD_OPERACAO", "COD_OS", "COD_OS_AUX", "COD_OS_COMPLETO", "TAREFA_RITIMO",
                           "SUBTITULO", "TIPO_SERVICO", "ITEM_NOME"})
    Copiar(table, r, name, q.Get(qr, name));
  const auto& orcamento = orcamentos.Do(q.Get(qr, "COD_EMPRESA"), q.Get(qr, "COD_OS"));
  table.Set(r, "CLIENTE_NOME", Value(orcamento.cliente));
  table.Set(r, "ORCAMENTO_NUMERO", Value(orcamento.numero));
  table.Set(r, "DESENHO",
            Value(Utilitarios::TextoDesenho(q.Get(qr, "N_DESENHO").AsString(), q.Get(qr, "REVISAO_DESENHO").AsString(),
                                            q.Get(qr, "POSICAO_DESENHO").AsString())));
  table.Set(r, "LINHA_03", Value(ViewListaTarefa::GetVisionLinha03(q, qr, "")));
  return r;
}

// Moves a forecast, kept inside the years 1 to 9999 so that a huge duration
// cannot make the table unsendable.
TDateTime Avancar(TDateTime t, TDateTime dias) {
  // Four million days added to a present date would pass the year 9999 and gives its last
  // millisecond instead; a negative result before year 1 is raised to its first day.
  static const TDateTime kPrimeiro = EncodeDate(1, 1, 1);
  static const TDateTime kUltimo = EncodeDateTime(9999, 12, 31, 23, 59, 59, 999);
  return std::clamp(t + dias, kPrimeiro, kUltimo);
}

// The running forecast of the dashboard lists.
struct Previsao {
  // `agora` stays fixed while the lists are built; `t` is the moment the next upcoming task may
  // start and moves with each list.
  TDateTime agora = 0;
  TDateTime t = 0;
};

void AdicionarAnteriores(data::Connection& ACon, int pCodMaquina, MemTable& table, Orcamentos& orc, Previsao& p) {
  const MemTable q = ACon.Query(ViewListaTarefa::GetSQLListaTarefaVisionAnterior(ACon.Dialect()),
                                {{"COD_MAQUINA", pCodMaquina},
                                 {"AGORA", Value::FromDateTime(p.agora)},
                                 {"HOJE", Value::FromDateTime(DateOf(p.agora))}});
  for (size_t i = 0; i < q.RowCount(); ++i) {
    const size_t r = AdicionarTarefa(table, "ANT", q, i, orc);
    Copiar(table, r, "DT_INICIO_PREVISTO", q.Get(i, "DT_INICIO"));
    Copiar(table, r, "DT_TERMINO_PREVISTO", q.Get(i, "DT_TERMINO"));
    // Each row overwrites the forecast, so the last row's end is what the current tasks start
    // from.
    p.t = q.Get(i, "DT_TERMINO").AsDateTime();
  }
}

// A current task whose recorded end has passed is shown ending now.
void AdicionarAtuais(data::Connection& ACon, int pCodMaquina, MemTable& table, Orcamentos& orc, Previsao& p) {
  const MemTable q =
      ACon.Query(ViewListaTarefa::GetSQLListaTarefaVisionAtual(ACon.Dialect()), {{"COD_MAQUINA", pCodMaquina}});
  for (size_t i = 0; i < q.RowCount(); ++i) {
    const size_t r = AdicionarTarefa(table, "ATU", q, i, orc);
    Copiar(table, r, "FUNCIONARIO", q.Get(i, "FUNCIONARIO"));
    Copiar(table, r, "DT_INICIO_PREVISTO", q.Get(i, "DT_INICIO"));
    const TDateTime termino = q.Get(i, "DT_TERMINO").AsDateTime();
    // With now at 10:00, a recorded end of 09:30 becomes 10:00, while one of 11:15 is kept.
    p.t = termino > p.agora ? termino : p.agora;
    table.Set(r, "DT_TERMINO_PREVISTO", Value::FromDateTime(p.t));
  }
  // Without a current task, the forecast may still be the end of a previous one. It is raised to
  // now so that no upcoming task starts in the past.
  if (p.t < p.agora) p.t = p.agora;
}

// Upcoming tasks follow one another without gaps.
void AdicionarFuturas(data::Connection& ACon, int pCodMaquina, MemTable& table, Orcamentos& orc, Previsao& p) {
  const MemTable q =
      ACon.Query(ViewListaTarefa::GetSQLListaTarefaVisionFuturas(ACon.Dialect()), {{"COD_MAQUINA", pCodMaquina}});
  for (size_t i = 0; i < q.RowCount(); ++i) {
    const size_t r = AdicionarTarefa(table, "FUT", q, i, orc);
    table.Set(r, "DT_INICIO_PREVISTO", Value::FromDateTime(p.t));
    // The start is written before the forecast moves and the end after it. From 10:00, durations
    // "01:30:00" and "" give 10:00 to 11:30 and then 11:30 to 11:31.
    p.t = Avancar(p.t, ThreadMensagemCompartilhado::DuracaoTarefa(q.Get(i, "TOTAL_HRS_TIME").AsString()));
    table.Set(r, "DT_TERMINO_PREVISTO", Value::FromDateTime(p.t));
  }
}

}  // namespace

MemTable ThreadMensagemCompartilhado::CriarDataSetMaquinas() {
  // Yes/no columns differ in type: DENTRO_PRAZO is text, while SENSORIZADA and APONT_SIMULT are
  // integers.
  return CreateMemTable({
      {"COD_MAQUINA", F::ftInteger},
      {"NOME_MAQUINA", F::ftString, 100},
      {"STATUS_SENSOR", F::ftString, 100},
      {"STATUS_SENSOR_DATA", F::ftDateTime},
      {"STATUS_PROCESSO", F::ftString, 100},
      {"STATUS_PROCESSO_DATA", F::ftDateTime},
      {"STATUS_MAQUINA", F::ftString, 100},
      {"DENTRO_PRAZO", F::ftString, 50},
      {"TIPO_SERVICO_EXECUCAO", F::ftInteger},
      {"TIPO_SERVICO_EXECUCAO_NOME", F::ftString, 50},
      {"QTDE_OPERACOES", F::ftInteger},
      {"QTDE_OPERACOES_HORAS", F::ftExtended},
      {"SENSORIZADA", F::ftInteger},
      {"APONT_SIMULT", F::ftInteger},
      {"OP_EXECUCAO", F::ftMemo},
      {"OEE", F::ftExtended},
  });
}

MemTable ThreadMensagemCompartilhado::InfoMaquinaOEECompleto(data::Connection& ACon) {
  MemTable table = CreateMemTable({
      {"COD_MAQUINA", F::ftInteger},
      {"DISPONIBILIDADE", F::ftFloat},
      {"PERFORMANCE", F::ftFloat},
      {"QUALIDADE", F::ftFloat},
  });
  // TOEE keeps the date as separate year, month and day columns, so today is split to match them.
  const DateTimeParts hoje = DecodeDateTime(Agora());
  const MemTable q = ACon.Query(
      "select COD_MAQUINA, DISPONIBILIDADE, PERFORMANCE, QUALIDADE from TOEE"
      " where TIPO_INDICADOR = 3 and ANO = :ANO and MES = :MES and DIA = :DIA order by COD_EMPRESA, COD_MAQUINA",
      {{"ANO", hoje.year}, {"MES", hoje.month}, {"DIA", hoje.day}});
  for (size_t i = 0; i < q.RowCount(); ++i) {
    const size_t r = table.AppendRow();
    for (const char* name : {"COD_MAQUINA", "DISPONIBILIDADE", "PERFORMANCE", "QUALIDADE"})
      Copiar(table, r, name, q.Get(i, name));
  }
  return table;
}

MemTable ThreadMensagemCompartilhado::TarefaVision(data::Connection& ACon, int pCodMaquina) {
  MemTable table = CriarDataSetTarefaVision();
  // One lookup serves all three lists, so an order that appears in several is queried once.
  Orcamentos orcamentos(ACon);
  Previsao p;
  // The clock is read once, so that all three lists agree on what is past and what is to come.
  p.agora = Agora();
  p.t = p.agora;
  // The order of these calls matters both for the rows and for the forecast: previous tasks leave
  // their last end, current ones raise it to at least now, and upcoming ones are laid out from
  // there.
  AdicionarAnteriores(ACon, pCodMaquina, table, orcamentos, p);
  AdicionarAtuais(ACon, pCodMaquina, table, orcamentos, p);
  AdicionarFuturas(ACon, pCodMaquina, table, orcamentos, p);
  return table;
}

std::string ThreadMensagemCompartilhado::GetCacheTarefaVision(data::Connection& ACon, int pCodMaquina) {
  return VYNFDTransport::ConvertToString(TarefaVision(ACon, pCodMaquina));
}

TDateTime ThreadMensagemCompartilhado::DuracaoTarefa(const std::string& pTotalHrsTime) {
  const std::string texto = Trim(pTotalHrsTime);
  if (texto.empty()) return kMinuto;
  // Starting with one empty part guarantees that partes[0] exists, even for a text without a
  // colon.
  std::vector<std::string> partes(1);
  for (const char c : texto) {
    if (c == ':')
      partes.emplace_back();
    else
      partes.back() += c;
  }
  const int64_t horas = StrToIntDef(partes[0], 0);
  const int64_t minutos = partes.size() > 1 ? StrToIntDef(partes[1], 1) : 1;
  // "02:30:15" gives 2 * 60 + 30 = 150 minutes, about 0.1042 days. "3" has no minutes part and
  // gives 181 minutes.
  return static_cast<TDateTime>(horas * 60 + minutos) * kMinuto;
}

}  // namespace vyn
