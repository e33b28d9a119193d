/*
 * Watches machines and service types, records a fact when a rule is met and sends an alert for it.
 * Each pass prunes old facts and then walks the machines and service types; the rules build an
 * event, and GerarFatoRelevante takes it through the gates for active configuration, check
 * interval, duration and resend interval before it inserts the row and sends the message. The
 * configuration list and the table of last checks are shared state, each behind its own mutex.
 * InserirFatoRelevante also inserts facts, on a connection of its own and without the gates or the
 * alert.
 */
#include "dbthreads/db_thread_fatos.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/bl_funcoes.h"
#include "core/regional.h"
#include "core/text_utils.h"
#include "core/vyn_guid.h"
#include "messaging/client_protocol.h"

namespace vyn::dbthreads {
namespace {

constexpr const char* kArea = "Produção";
constexpr int kGravidade = 5;
// Pruning starts at 15,000 rows and goes down to 4,000, so it is a rare large delete rather than a
// small one in each pass.
constexpr int kLimiteFatos = 14999;
constexpr int kFatosMantidos = 4000;
// One day is 1.0 in a TDateTime, so this is a millisecond as a fraction of a day. The comparisons
// use it as tolerance because sums of such fractions are not exact.
constexpr TDateTime kUmMilissegundo = 1.0 / 86400000.0;

// Guards the last-checks tables of every instance.
std::mutex& TravaUnidade() {
  static std::mutex m;
  return m;
}

std::string Aspas(const std::string& texto) { return "\"" + texto + "\""; }

// A duration as the messages show it: whole hours, "25:00:00". Rounded to
// the millisecond first, so 25 hours of day fractions do not show as 24.
std::string Horas(TDateTime duracao) {
  return UBLFuncoes::ConverteFloatTime(std::round(duracao * 86400000.0) / 3600000.0);
}

// Replaces each "%s" of the format, in order, by the next argument.
std::string Formatar(const char* formato, const std::vector<std::string>& args) {
  std::string out;
  size_t proximo = 0;
  for (const char* p = formato; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      // A placeholder beyond the last argument vanishes from the text, and surplus arguments are
      // ignored. Inserted text is not scanned again, so a "%s" inside a machine name stays as it
      // is.
      if (proximo < args.size()) out += args[proximo++];
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// Types count from 1 and the table from 0: type 4 reads entry 3. The caller must pass a type that
// is in the table.
const char* FormatoDoTipo(int tipo) { return kFatosRelevantes[static_cast<size_t>(tipo - 1)].formato; }

// A date column's day with a time column's time of day; nullopt when the
// day is missing.
std::optional<TDateTime> Momento(const Value& data, const Value& hora) {
  if (data.IsNull()) return std::nullopt;
  return DateOf(data.AsDateTime()) + (hora.IsNull() ? 0.0 : TimeOf(hora.AsDateTime()));
}

// A missing time counts as no time at all: a report without a planned setup is over it from the
// start.
TDateTime Tempo(const Value& v) { return v.IsNull() ? 0.0 : v.AsDateTime(); }

// Since when the sensor shows its current kind: the latest end of an
// interval of another kind, else its first interval's start.
std::string DesdeTipoAtual(const data::SqlDialect& d) {
  // The kind of the interval that started last is taken as the current one.
  const std::string tipo = "(select " + d.Top(1) + "N.TIPO from TSEN_APONT N where N.COD_SENSOR = S.CODIGO" +
                           " order by N.INICIO desc" + d.Limit(1) + ")";
  // With kind A from 8 to 9 and kind B from 9 to 10 and 10 to 11, the current kind is B and the
  // latest end of another kind is 9. The second select serves a sensor that has shown one kind
  // only; without intervals the result is NULL.
  return "coalesce((select max(O.FIM) from TSEN_APONT O where O.COD_SENSOR = S.CODIGO and O.TIPO <> " + tipo +
         "), (select min(R.INICIO) from TSEN_APONT R where R.COD_SENSOR = S.CODIGO))";
}

// Inner joins throughout: an open report is returned only if its employee, machine, kind, service,
// order and process all exist. COD_BARR of the report holds the process code.
std::string ApontamentosAbertosSql(const std::string& empresas) {
  return "select distinct A.CODIGO as COD_APONTAMENTO, O.TITULO, X.COD_OS_COMPLETO, X.SUBTITULO,"
         " P.CODIGO as COD_PROCESSO, P.TEMPO_SETUP_TIME, P.TOTAL_HRS, A.DATA, A.INICIO,"
         " T.CODIGO as COD_TP_SERVICO, T.MOTIVO_PARADA as MOTIVO_PARADA_TP_SERVICO, M.CODIGO as COD_MAQUINA,"
         " M.NOME as NOME_MAQUINA, F.CODIGO as COD_FUNCIONARIO, F.APELIDO as APELIDO_FUNCIONARIO"
         " from TAPONTA_ABERTO A"
         " join TFUNCION F on F.COD_EMPRESA = A.COD_EMPRESA and F.CODIGO = A.COD_FUNCIONARIO"
         " join TMAQUINA M on M.COD_EMPRESA = A.COD_EMPRESA and M.CODIGO = A.COD_MAQUINA"
         " join TTP_MAQU T on T.COD_EMPRESA = A.COD_EMPRESA and T.CODIGO = A.COD_TP_MAQUINA"
         " join TOS O on O.COD_EMPRESA = A.COD_EMPRESA and O.CODIGO = A.COD_OS"
         " join TOS_AUX X on X.COD_EMPRESA = A.COD_EMPRESA and X.COD_OS = A.COD_OS and X.CODIGO = A.COD_OS_AUX"
         " join TPRO_PRO P on P.COD_EMPRESA = A.COD_EMPRESA and P.COD_OS = A.COD_OS and P.COD_OS_AUX = A.COD_OS_AUX"
         " and P.CODIGO = A.COD_BARR"
         " where A.COD_EMPRESA in " + empresas + " and A.COD_MAQUINA = :COD_MAQUINA order by COD_APONTAMENTO";
}

}  // namespace

DBThreadFatosRelevantes::DBThreadFatosRelevantes(std::string connectionDef, std::string intervaloExecucao,
                                                 std::shared_ptr<ListaLog> log, std::shared_ptr<ClientProtocol> cliente,
                                                 bool integracao, std::string chaveEmpresa, Relogio relogio)
    : DBMsgThread(connectionDef, std::move(log), std::move(cliente), integracao, std::move(relogio),
                  std::move(intervaloExecucao)),
      chaveEmpresa_(std::move(chaveEmpresa)) {
  CarregarTurnosMaquinas(SQLConnection(), turnos_);
  CarregarCfgFatosRelevantes(kEmpresaPadrao);
  SetNomeArquivo(connectionDef + ".TDBThreadFatosRelevantes");
}

// Called here because Execute works on members of this class, which are destroyed right after this
// body and before the base class destructor runs.
DBThreadFatosRelevantes::~DBThreadFatosRelevantes() { Encerrar(); }

std::string DBThreadFatosRelevantes::ChaveEmpresa() const {
  std::lock_guard lock(chaveMutex_);
  return chaveEmpresa_;
}

void DBThreadFatosRelevantes::SetChaveEmpresa(std::string chave) {
  std::lock_guard lock(chaveMutex_);
  chaveEmpresa_ = std::move(chave);
}

std::vector<UltimaVerificacao> DBThreadFatosRelevantes::UltimasVerificacoes() const {
  // Copies the table under the same lock as VerificacaoLiberada, so the caller gets a consistent
  // state that later checks do not alter.
  std::lock_guard lock(TravaUnidade());
  return ultimas_;
}

void DBThreadFatosRelevantes::Execute() {
  Ciclo ciclo;
  ciclo.atrasoInicial = "00:00:00";
  ciclo.textoTransacao = "Transação em Fatos Relevantes";
  ciclo.textoInicio = "Iniciando geração de fatos relevantes em ";
  ciclo.textoErro = "\t\tERRO ao gerar fatos relevantes!";
  ciclo.textoFim = "Terminando geração de fatos relevantes em ";
  ciclo.textoAguardando = "hrs. para próxima geração de fatos relevantes...";
  ciclo.corpo = [this] { GerarFatosRelevantes(); };
  ExecutarCiclo(ciclo);
}

void DBThreadFatosRelevantes::GerarFatosRelevantes() {
  ApagarFatosRelevantesAntigos();
  AnalisarMaquinas();
  AnalisarTiposServico();
}

// ---- configuration ----------------------------------------------------------

void DBThreadFatosRelevantes::CarregarCfgFatosRelevantes(int pCodEmpresa) {
  const MemTable t = SQLConnection().Query(
      "select COD_EMPRESA, CODIGO, ATIVO, DESCRICAO, INTERVALO_VERIFICACAO, INTERVALO_REENVIO, TEMPO"
      " from TCFG_FATOS_RELEVANTES where COD_EMPRESA = :COD_EMPRESA",
      {{"COD_EMPRESA", pCodEmpresa}});
  // The list is built in a local first and swapped in under the lock at the end. Readers do not
  // wait for the database or see half a list, and a failed query leaves the old configuration in
  // place.
  std::vector<CfgFatoRelevante> lista;
  for (size_t r = 0; r < t.RowCount(); ++r) {
    CfgFatoRelevante c;
    c.CodEmpresa = static_cast<int>(t.Get(r, "COD_EMPRESA").AsInteger());
    c.Codigo = static_cast<int>(t.Get(r, "CODIGO").AsInteger());
    c.Ativo = t.Get(r, "ATIVO").AsInteger() == 1;
    c.Descricao = t.Get(r, "DESCRICAO").AsString();
    c.IntervaloVerificacao = t.Get(r, "INTERVALO_VERIFICACAO").AsFloat();
    c.IntervaloReenvio = t.Get(r, "INTERVALO_REENVIO").AsFloat();
    c.Tempo = t.Get(r, "TEMPO").AsFloat();
    lista.push_back(std::move(c));
  }
  std::lock_guard lock(cfgMutex_);
  cfg_ = std::move(lista);
}

bool DBThreadFatosRelevantes::ObterCfgFatoRelevante(int pCodigo, CfgFatoRelevante& pCfg) {
  // Copies the entry while the lock is held, since a reload may replace cfg_ as soon as it is
  // released.
  const auto buscar = [&] {
    std::lock_guard lock(cfgMutex_);
    for (const CfgFatoRelevante& c : cfg_)
      if (c.Codigo == pCodigo) {
        pCfg = c;
        return true;
      }
    return false;
  };
  // Resets the output, so that a failed search leaves defaults and not what the caller had in it.
  pCfg = CfgFatoRelevante{};
  if (buscar()) return true;
  if (pCodigo < 1 || pCodigo > static_cast<int>(kFatosRelevantes.size())) return false;
  InserirCfgPadrao(SQLConnection(), kEmpresaPadrao, pCodigo);
  // Reloads after the insert so that the second search can find the new row. The first search has
  // released cfgMutex_ by now, which the reload needs to take for itself.
  CarregarCfgFatosRelevantes(kEmpresaPadrao);
  return buscar();
}

// ---- pruning and analyses ---------------------------------------------------

void DBThreadFatosRelevantes::ApagarFatosRelevantesAntigos() {
  LogMessage("\tApagando fatos relevantes antigos...");
  LogMessage("");
  data::Connection& c = SQLConnection();
  const int64_t contagem = c.QueryValue("select count(*) as contagem from TFATOS_RELEVANTES").AsInteger();
  if (contagem > kLimiteFatos) {
    const auto& d = c.Dialect();
    // Keeps the newest rows by DATA_HORA and deletes the others: 15,000 rows become 4,000.
    c.Execute("delete from TFATOS_RELEVANTES where CODIGO not in (select " + d.Top(kFatosMantidos) +
              "F.CODIGO from TFATOS_RELEVANTES F order by F.DATA_HORA desc" + d.Limit(kFatosMantidos) + ")");
    LogMessage("\t\t4000 fatos relevantes antigos apagados com sucesso!");
  } else {
    LogMessage("\t\tNão foi necessário apagar os fatos relevantes antigos");
  }
  LogMessage("");
}

template <class F>
void DBThreadFatosRelevantes::Testar(const char* anuncio, const std::string& erro, F teste) {
  LogMessage(anuncio);
  LogMessage("");
  // Each check has its own try, so an error in one is logged and the machine's other checks and
  // the remaining machines still run.
  try {
    teste();
  } catch (const std::exception& e) {
    LogErro({erro, std::string("\t") + e.what(), ""});
  }
}

void DBThreadFatosRelevantes::AnalisarMaquinas() {
  // The left join keeps machines without indicators, for the checks that do not use them.
  const MemTable m = SQLConnection().Query(
      "select M.CODIGO, M.NOME, K.GARGALO, K.FORMADOR_GARGALO, K.PREVISAO_OCIOSIDADE from TMAQUINA M"
      " left join TKPI_MAQUINA K on K.COD_EMPRESA = M.COD_EMPRESA and K.COD_MAQUINA = M.CODIGO"
      " where M.COD_EMPRESA = :COD_EMPRESA and coalesce(M.INATIVO, 0) = 0"
      " and coalesce(M.DDO_GERAR_FATO_RELEVANTE, 0) = 1 order by M.CODIGO",
      {{"COD_EMPRESA", kEmpresaPadrao}});
  for (size_t r = 0; r < m.RowCount() && !Terminated(); ++r) {
    const Sujeito s{static_cast<int>(m.Get(r, "CODIGO").AsInteger()), m.Get(r, "NOME").AsString(), false};
    const std::string cod = std::to_string(s.codigo);
    LogMessage("\tAnalisando fatos relevantes da máquina " + Aspas(s.nome) + " (" + std::to_string(r + 1) + "/" +
               std::to_string(m.RowCount()) + ")...");
    LogMessage("");
    Testar("\t\tValidando tempo de operação...",
           "\tErro ao verificar tempo de operações da máquina (Máquina: " + cod + ")",
           [&] { VerificarTempoOperacao(s.codigo); });
    Testar("\t\tValidando máquina parada sem PP...",
           "\tErro ao verificar máquina parada sem PP! (Máquina: " + cod + ")",
           [&] { VerificarMaquinaParadaSemPP(s.codigo); });
    Testar("\t\tValidando máquina trabalhando sem PP...",
           "\tErro ao verificar máquina trabalhando sem PP! (Máquina: " + cod + ")",
           [&] { VerificarMaquinaTrabalhandoSemPP(s.codigo); });
    Testar("\t\tValidando máquina como gargalo...", "\tErro ao verificar máquina como gargalo! (Máquina: " + cod + ")",
           [&] {
             VerificarGargalo(s, m.Get(r, "GARGALO").AsInteger() == 1, m.Get(r, "PREVISAO_OCIOSIDADE").AsInteger() == 1,
                              m.Get(r, "FORMADOR_GARGALO").AsInteger() == 1);
           });
  }
}

void DBThreadFatosRelevantes::AnalisarTiposServico() {
  const MemTable t = SQLConnection().Query(
      "select T.CODIGO, T.TIPO, K.FORMADOR_GARGALO, K.GARGALO, K.PREVISAO_OCIOSIDADE from TTP_MAQU T"
      " left join TKPI_TP_MAQU K on K.COD_EMPRESA = T.COD_EMPRESA and K.COD_TP_MAQU = T.CODIGO"
      " where T.COD_EMPRESA = :COD_EMPRESA and coalesce(T.INATIVO, 0) = 0"
      " and coalesce(T.DDO_GERAR_FATO_RELEVANTE, 0) = 1 order by T.CODIGO",
      {{"COD_EMPRESA", kEmpresaPadrao}});
  for (size_t r = 0; r < t.RowCount() && !Terminated(); ++r) {
    // The last field marks the subject as a service type, which selects types 9 to 11 in
    // VerificarGargalo and the codTpServico key in VerificacaoLiberada.
    const Sujeito s{static_cast<int>(t.Get(r, "CODIGO").AsInteger()), t.Get(r, "TIPO").AsString(), true};
    LogMessage("\tAnalisando fatos relevantes do tipo de serviço " + Aspas(s.nome) + " (" + std::to_string(r + 1) +
               "/" + std::to_string(t.RowCount()) + ")...");
    LogMessage("");
    Testar("\t\tValidando tipo de serviço como gargalo...",
           "\tErro ao verificar tipo de serviço como gargalo! (Tipo de serviço: " + std::to_string(s.codigo) + ")",
           [&] {
             VerificarGargalo(s, t.Get(r, "GARGALO").AsInteger() == 1, t.Get(r, "PREVISAO_OCIOSIDADE").AsInteger() == 1,
                              t.Get(r, "FORMADOR_GARGALO").AsInteger() == 1);
           });
  }
}

// ---- the rules ----------------------------------------------------------------

void DBThreadFatosRelevantes::VerificarTempoOperacao(int pCodMaquina) {
  data::Connection& c = SQLConnection();
  const int setup = GetCodSetup(c);
  const MemTable a = c.Query(ApontamentosAbertosSql(GetListaEmpresas(c)), {{"COD_MAQUINA", pCodMaquina}});
  for (size_t r = 0; r < a.RowCount(); ++r) {
    const std::optional<TDateTime> inicio = Momento(a.Get(r, "DATA"), a.Get(r, "INICIO"));
    if (!inicio) continue;  // a report without its day has no duration
    const TDateTime duracao = Agora() - *inicio;
    const TDateTime setupPrevisto = Tempo(a.Get(r, "TEMPO_SETUP_TIME"));
    // TOTAL_HRS is in hours and the durations are in days: 6 hours become 0.25. The planned setup
    // is already a time value and needs no division.
    const TDateTime estimado = a.Get(r, "TOTAL_HRS").AsFloat() / 24.0;
    Evento e;
    TDateTime excesso = 0;
    // The setup test comes first, since the setup kind could also be flagged as a stop reason and
    // would otherwise be reported as type 2.
    if (a.Get(r, "COD_TP_SERVICO").AsInteger() == setup) {
      if (duracao - setupPrevisto <= kUmMilissegundo) continue;
      e.tipo = 1;
      excesso = duracao - setupPrevisto;
    } else if (a.Get(r, "MOTIVO_PARADA_TP_SERVICO").AsInteger() == 1) {
      e.tipo = 2;
      // A stop has no planned length, so the whole duration counts as excess, and whether it is
      // long enough is left to the configured time in GerarFatoRelevante.
      excesso = duracao;
    } else {
      if (duracao - estimado <= kUmMilissegundo) continue;
      e.tipo = 3;
      excesso = duracao - estimado;
    }
    e.mensagem = Formatar(FormatoDoTipo(e.tipo),
                          {a.Get(r, "NOME_MAQUINA").AsString(), a.Get(r, "APELIDO_FUNCIONARIO").AsString(),
                           a.Get(r, "COD_PROCESSO").AsString(), a.Get(r, "COD_OS_COMPLETO").AsString(), Horas(excesso)});
    // The full duration is what the configured time is compared with, while the message shows the
    // excess: 3 hours on an estimate of 2 send 3 hours to the gate and 1 hour to the text.
    e.duracao = duracao;
    e.testaDuracao = true;
    e.parametro1 = a.Get(r, "COD_FUNCIONARIO").AsString();
    e.parametro2 = a.Get(r, "COD_OS_COMPLETO").AsString();
    e.parametro3 = a.Get(r, "COD_PROCESSO").AsString();
    GerarFatoRelevante({pCodMaquina, a.Get(r, "NOME_MAQUINA").AsString(), false}, e);
  }
}

void DBThreadFatosRelevantes::VerificarMaquinaParadaSemPP(int pCodMaquina) {
  data::Connection& c = SQLConnection();
  const std::string empresas = GetListaEmpresas(c);
  const data::Params p{{"COD_MAQUINA", pCodMaquina}};
  // One open report is enough to rule this fact out; the time without one is then measured from
  // the last closed record.
  if (c.QueryValue("select count(*) from TAPONTA_ABERTO where COD_EMPRESA in " + empresas +
                   " and COD_MAQUINA = :COD_MAQUINA", p)
          .AsInteger() > 0)
    return;
  const auto& d = c.Dialect();
  const MemTable h = c.Query(
      "select " + d.Top(1) + "H.DATA_FIM, H.FIM, M.CODIGO as COD_MAQUINA, M.NOME as NOME_MAQUINA, M.SENSORIZADA,"
          " S.IDVYN from TCTRL_PH H join TMAQUINA M on M.COD_EMPRESA = H.COD_EMPRESA and M.CODIGO = H.COD_MAQUINA"
          " left join TSENSOR S on S.CODIGO = M.COD_SENSOR where H.COD_EMPRESA in " + empresas +
          " and H.COD_MAQUINA = :COD_MAQUINA and H.DATA_FIM is not null order by H.DATA_FIM desc, H.FIM desc" +
          d.Limit(1),
      p);
  if (h.IsEmpty()) return;
  const TDateTime agora = Agora();
  if (h.Get(0, "SENSORIZADA").AsInteger() == 1) {
    // A machine with a sensor is not reported outside its shift. If no interval is found for the
    // moment, the check goes on, and so it does for machines without a sensor.
    const TurnoMaquinaIntervalo* i = LocalizarIntervaloTurno(&turnos_, h.Get(0, "IDVYN").AsString(), agora);
    if (i != nullptr && i->TipoTurnoMaquina == ETipoTurnoMaquina::wsForaDoTurno) return;
  }
  Evento e;
  e.tipo = 4;
  // Momento can be dereferenced without a test because the query admits only rows where DATA_FIM
  // is not null.
  e.duracao = agora - *Momento(h.Get(0, "DATA_FIM"), h.Get(0, "FIM"));
  e.testaDuracao = true;
  e.mensagem = Formatar(FormatoDoTipo(4), {h.Get(0, "NOME_MAQUINA").AsString(), Horas(e.duracao)});
  GerarFatoRelevante({pCodMaquina, h.Get(0, "NOME_MAQUINA").AsString(), false}, e);
}

void DBThreadFatosRelevantes::VerificarMaquinaTrabalhandoSemPP(int pCodMaquina) {
  data::Connection& c = SQLConnection();
  const auto& d = c.Dialect();
  const MemTable s = c.Query(
      "select " + d.Top(1) + "M.NOME as NOME_MAQUINA, M.CODIGO as COD_MAQUINA, " + DesdeTipoAtual(d) +
          " as DESDE from TSENSOR S join TMAQUINA M on S.CODIGO = M.COD_SENSOR"
          " where S.ULTIMO_REG_OPERACAO = 'Trabalhando' and M.COD_EMPRESA = :COD_EMPRESA and M.CODIGO = :COD_MAQUINA"
          " and coalesce(M.INATIVO, 0) = 0 and coalesce(M.SENSORIZADA, 0) = 1" + d.Limit(1),
      {{"COD_EMPRESA", kEmpresaPadrao}, {"COD_MAQUINA", pCodMaquina}});
  if (s.IsEmpty()) return;
  if (c.QueryValue("select count(*) from TAPONTA_ABERTO where COD_EMPRESA in " + GetListaEmpresas(c) +
                   " and COD_MAQUINA = :COD_MAQUINA", {{"COD_MAQUINA", pCodMaquina}})
          .AsInteger() > 0)
    return;
  if (s.Get(0, "DESDE").IsNull()) return;  // no interval: since when is unknown
  Evento e;
  e.tipo = 5;
  e.duracao = Agora() - s.Get(0, "DESDE").AsDateTime();
  e.mensagem = Formatar(FormatoDoTipo(5), {s.Get(0, "NOME_MAQUINA").AsString(), Horas(e.duracao)});
  GerarFatoRelevante({pCodMaquina, s.Get(0, "NOME_MAQUINA").AsString(), false}, e);
}

void DBThreadFatosRelevantes::VerificarGargalo(const Sujeito& s, bool pGargalo, bool pPrevisaoOciosidade,
                                               bool pFormadorGargalo) {
  // The types are consecutive, so the position of a flag gives its type: for a machine 6 is
  // GARGALO, 7 PREVISAO_OCIOSIDADE and 8 FORMADOR_GARGALO, for a service type 9, 10 and 11. The
  // order of flags must follow the order of kFatosRelevantes.
  const int base = s.tipoServico ? 9 : 6;
  const bool flags[] = {pGargalo, pPrevisaoOciosidade, pFormadorGargalo};
  for (int i = 0; i < 3; ++i) {
    if (!flags[i]) continue;
    Evento e;
    e.tipo = base + i;
    e.mensagem = Formatar(FormatoDoTipo(e.tipo), {s.nome});
    GerarFatoRelevante(s, e);
  }
}

// ---- gates and generator ------------------------------------------------------

bool DBThreadFatosRelevantes::VerificacaoLiberada(int pCodFatoRelevante, int pCodigo, bool pTipoServico) {
  CfgFatoRelevante cfg;
  ObterCfgFatoRelevante(pCodFatoRelevante, cfg);
  const TDateTime agora = Agora();
  // Taken after the configuration is read, so the database work a first lookup may cause does not
  // happen under the lock.
  std::lock_guard lock(TravaUnidade());
  for (UltimaVerificacao& u : ultimas_) {
    // The same number may be a machine and a service type, so pTipoServico picks the field to
    // compare.
    if (u.codFatoRelevante != pCodFatoRelevante || (pTipoServico ? u.codTpServico : u.codMaquina) != pCodigo)
      continue;
    // With an interval of one hour and a last check at 10:00, 10:30 is refused and leaves u.data
    // at 10:00; 11:30 passes.
    if (agora - u.data - cfg.IntervaloVerificacao <= kUmMilissegundo) return false;
    // Records the check even when a later gate refuses the fact, so the next attempt has to wait
    // for the interval again.
    u.data = agora;
    return true;
  }
  UltimaVerificacao u;
  u.codFatoRelevante = pCodFatoRelevante;
  (pTipoServico ? u.codTpServico : u.codMaquina) = pCodigo;
  u.data = agora;
  ultimas_.push_back(u);
  return true;
}

bool DBThreadFatosRelevantes::TempoUltrapassado(int pCodFatoRelevante, TDateTime pDuracao) {
  CfgFatoRelevante cfg;
  ObterCfgFatoRelevante(pCodFatoRelevante, cfg);
  // Strictly longer by more than the tolerance: a duration equal to the configured time does not
  // pass.
  return pDuracao - cfg.Tempo > kUmMilissegundo;
}

bool DBThreadFatosRelevantes::ReenvioLiberado(int pCodFatoRelevante, int pCodMaquina, TDateTime pIntervaloReenvio) {
  data::Connection& c = SQLConnection();
  const auto& d = c.Dialect();
  // Facts carry their type as text in CONTROLE1, and service types keep their code in COD_MAQUINA,
  // so type and code together find the last fact of the same subject.
  const Value ultima = c.QueryValue(
      "select " + d.Top(1) + "DATA_HORA from TFATOS_RELEVANTES where COD_EMPRESA = :COD_EMPRESA"
          " and COD_MAQUINA = :COD_MAQUINA and CONTROLE1 = :CONTROLE1 order by DATA_HORA desc" + d.Limit(1),
      {{"COD_EMPRESA", kEmpresaPadrao}, {"COD_MAQUINA", pCodMaquina}, {"CONTROLE1", std::to_string(pCodFatoRelevante)}});
  if (ultima.IsNull()) return true;
  return Agora() - ultima.AsDateTime() - pIntervaloReenvio > kUmMilissegundo;
}

void DBThreadFatosRelevantes::GerarFatoRelevante(const Sujeito& s, const Evento& e) {
  CfgFatoRelevante cfg;
  ObterCfgFatoRelevante(e.tipo, cfg);
  // The order matters: VerificacaoLiberada changes state, so an inactive type must be refused
  // before it, and the database query for the resend comes last.
  if (!cfg.Ativo) return;
  if (!VerificacaoLiberada(e.tipo, s.codigo, s.tipoServico)) return;
  if (e.testaDuracao && !TempoUltrapassado(e.tipo, e.duracao)) return;
  if (!ReenvioLiberado(e.tipo, s.codigo, cfg.IntervaloReenvio)) return;
  TFatoRelevante fato;
  fato.COD_EMPRESA = kEmpresaPadrao;
  fato.CODIGO = VYNGuid::New();
  fato.AREA = kArea;
  fato.COD_MAQUINA = s.codigo;
  fato.NOME_MAQUINA = s.nome;
  fato.DATA_HORA = Agora();
  fato.GRAVIDADE = kGravidade;
  fato.DESCRICAO = e.mensagem;
  fato.CONTROLE1 = std::to_string(e.tipo);
  try {
    Inserir(SQLConnection(), fato);
  } catch (const std::exception&) {
    return;  // logged; no alert for a row that is not there
  }
  // The alert carries the code of the row, so the row is inserted first.
  EnviarAlerta(fato.CODIGO, e.parametro1, e.parametro2, e.parametro3);
}

// ---- insert and alert -----------------------------------------------------------

std::string DBThreadFatosRelevantes::Inserir(data::Connection& c, TFatoRelevante& fato) {
  // The new code is written into the caller's object too, as fato is a reference; a code already
  // given is kept.
  if (Trim(fato.CODIGO).empty()) fato.CODIGO = VYNGuid::New();
  // The IMAGEM column is named only when there is an image; columns, placeholders and the bound
  // value must all follow this one flag.
  const bool imagem = !fato.Imagem().empty();
  std::string colunas = "COD_EMPRESA, CODIGO, AREA, COD_MAQUINA, NOME_MAQUINA, DATA_HORA, ";
  std::string valores = ":COD_EMPRESA, :CODIGO, :AREA, :COD_MAQUINA, :NOME_MAQUINA, :DATA_HORA, ";
  if (imagem) {
    colunas += "IMAGEM, ";
    valores += ":IMAGEM, ";
  }
  colunas += "GRAVIDADE, DESCRICAO, CONTROLE1, CONTROLE2, CONTROLE3, CONTROLE4, CONTROLE5";
  valores += ":GRAVIDADE, :DESCRICAO, :CONTROLE1, :CONTROLE2, :CONTROLE3, :CONTROLE4, :CONTROLE5";
  data::Params p{{"COD_EMPRESA", fato.COD_EMPRESA}, {"CODIGO", fato.CODIGO},
                 {"AREA", fato.AREA},               {"COD_MAQUINA", fato.COD_MAQUINA},
                 {"NOME_MAQUINA", fato.NOME_MAQUINA}, {"DATA_HORA", Value::FromDateTime(fato.DATA_HORA)},
                 {"GRAVIDADE", fato.GRAVIDADE},     {"DESCRICAO", fato.DESCRICAO},
                 {"CONTROLE1", fato.CONTROLE1},     {"CONTROLE2", fato.CONTROLE2},
                 {"CONTROLE3", fato.CONTROLE3},     {"CONTROLE4", fato.CONTROLE4},
                 {"CONTROLE5", fato.CONTROLE5}};
  if (imagem) p.Set("IMAGEM", Value::FromBytes(std::string(fato.Imagem().begin(), fato.Imagem().end())));
  try {
    c.Execute("insert into TFATOS_RELEVANTES (" + colunas + ") values (" + valores + ")", p);
  } catch (const std::exception& e) {
    LogErro({"\t\tErro ao inserir fato relevante " + Aspas(fato.DESCRICAO) + "!", "", std::string("\t\t") + e.what(), ""});
    // Rethrown so that the caller learns there is no row; GerarFatoRelevante relies on this to
    // hold back the alert.
    throw;
  }
  LogMessage("\tFato relevante gerado: " + Aspas(fato.DESCRICAO));
  LogMessage("");
  return fato.CODIGO;
}

std::string DBThreadFatosRelevantes::InserirFatoRelevante(TFatoRelevante& fato) {
  data::Connection c(ConnectionDef());  // never the thread's own: its pass may be using it
  return Inserir(c, fato);
}

std::string DBThreadFatosRelevantes::InserirFatoRelevante(int pCodFatoRelevante, const std::string& pNomeMaquina,
                                                          const std::string& pDescricao, int pCodMaquina,
                                                          int pGravidade, TDateTime pDataHora,
                                                          const std::string& pControle2, const std::string& pControle3,
                                                          const std::string& pControle4,
                                                          const std::string& pControle5) {
  TFatoRelevante fato;
  fato.COD_EMPRESA = kEmpresaPadrao;
  fato.CODIGO = VYNGuid::New();
  fato.AREA = kArea;
  fato.COD_MAQUINA = pCodMaquina;
  fato.NOME_MAQUINA = pNomeMaquina;
  fato.DATA_HORA = pDataHora;
  fato.GRAVIDADE = pGravidade;
  fato.DESCRICAO = pDescricao;
  // ReenvioLiberado reads this field, so a fact inserted here for a machine can also delay the
  // thread's next one of the same type.
  fato.CONTROLE1 = std::to_string(pCodFatoRelevante);
  fato.CONTROLE2 = pControle2;
  fato.CONTROLE3 = pControle3;
  fato.CONTROLE4 = pControle4;
  fato.CONTROLE5 = pControle5;
  return InserirFatoRelevante(fato);
}

void DBThreadFatosRelevantes::EnviarAlerta(const std::string& pCodigoFato, const std::string& pParametro1,
                                           const std::string& pParametro2, const std::string& pParametro3) {
  ProtMsg m = ProtMsg::Create();
  // Without a client the origin fields keep what Create gave them; the rest is filled in all the
  // same.
  if (const std::shared_ptr<ClientProtocol> cliente = MsgConnection()) {
    m.IDOrigem = cliente->SessionID();
    m.Parametro4 = cliente->Grupo();
    m.Parametro5 = cliente->SubGrupo();
  }
  m.IDDestino = ChaveEmpresa() + "_serverjuv";
  m.Tipo = "fatos.relevantes";
  m.Acao = "alerta";
  m.Parametro1 = pParametro1;
  m.Parametro2 = pParametro2;
  m.Parametro3 = pParametro3;
  m.Mensagem = pCodigoFato;
  EnviarProtMsg(m);  // nothing without a client or with messaging off
}

}  // namespace vyn::dbthreads
