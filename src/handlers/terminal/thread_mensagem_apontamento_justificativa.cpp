// Stop justifications of the production operation handler: the reason given
// afterwards to records of stops the sensors detected, and a stop cut out of
// the report that kept running through it.
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/regional.h"
#include "framework/data/connection/sql_dialect.h"
#include "framework/data/connection/transacao.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "handlers/terminal/thread_mensagem_apontamento.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"

namespace vyn {
namespace {

constexpr const char* kDebugIniciar = "/DEBUGINICIAR";

int Inteiro(const MemTable& t, size_t linha, const char* coluna) {
  return static_cast<int>(t.Get(linha, coluna).AsInteger());
}

// An integer of the stop table as a parameter; NULL stays NULL.
void SetInteiro(data::Params& p, const std::string& nome, const Value& v) {
  if (v.IsNull())
    p.SetNull(nome, FieldType::dtInt32);
  else
    p.Set(nome, v.AsInteger());
}

// The whole second that holds the moment.
TDateTime InicioDoSegundo(TDateTime t) {
  const DateTimeParts p = DecodeDateTime(t);
  return EncodeDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second, 0);
}

// The moment's second as the bounds [de, ate) of a comparison.
void SetSegundo(data::Params& p, const std::string& nome, const Value& v) {
  if (v.IsNull()) {
    p.SetNull(nome + "_DE", FieldType::dtDateTime);
    p.SetNull(nome + "_ATE", FieldType::dtDateTime);
    return;
  }
  const TDateTime de = InicioDoSegundo(v.AsDateTime());
  p.Set(nome + "_DE", Value::FromDateTime(de));
  p.Set(nome + "_ATE", Value::FromDateTime(de + 1.0 / 86400.0));
}

constexpr std::string_view kRollbackFalhou = "Rollback da justificativa de parada falhou: ";

// Inside the cut a failed opening must undo the closes before it.
void ConfirmarAbertura(int resultado, const std::string& processo) {
  if (resultado == 0) throw std::runtime_error("Erro ao inserir um registro na TAPONTA_ABERTO: processo " + processo);
}

// One open report of the machine, as the cut reopens it.
struct Aberto {
  std::string processo;
  int empresa, os, osAux, funcionario, tipo;
  double qtde;
  EOrigemApontamento origem;
};

Aberto LerAberto(const MemTable& t, size_t r) {
  return {t.Get(r, "COD_BARR").AsString(),
          Inteiro(t, r, "COD_EMPRESA"),
          Inteiro(t, r, "COD_OS"),
          Inteiro(t, r, "COD_OS_AUX"),
          Inteiro(t, r, "COD_FUNCIONARIO"),
          Inteiro(t, r, "COD_TP_MAQUINA"),
          t.Get(r, "QTDE").AsFloat(),
          static_cast<EOrigemApontamento>(Inteiro(t, r, "CONNECT_ORIGEM"))};
}

// One stop of the table: its bounds and reason.
struct Parada {
  TDateTime inicio, fim;
  int tipo;
};

// A bound missing (or unreadable) would close at the current time.
Parada LerParada(const MemTable& t, size_t r) {
  const Parada p{t.Get(r, "INICIO").AsDateTime(), t.Get(r, "FIM").AsDateTime(), Inteiro(t, r, "COD_TP_SERVICO")};
  if (p.inicio <= 0 || p.fim <= 0) throw std::runtime_error("Parada sem início ou fim.");
  if (p.fim < p.inicio) throw std::runtime_error("Parada com fim antes do início.");
  return p;
}

// The report read back from its own text: its processes are its items.
JUVObjects::Apontamento Relido(const JUVObjects::Apontamento& apontamento) {
  JUVObjects::Apontamento novo;
  novo.LoadFromString(apontamento.SaveToString());
  return novo;
}

}  // namespace

using apontamento::TravaMaquina;

// ---- reasons for recorded stops ------------------------------------------------

void ThreadMensagemApontamento::RegistrarParada() {
  FBlocoErro = "1";
  const std::optional<int> maquina = TryStrToInt(FMensagem.Parametro2);
  if (!maquina) {
    FSemIntegracaoFinal = true;
    return;
  }
  JUVObjects::MaquinaDB::Load(FConnection, FMaquina, *maquina);
  MemTable paradas;
  VYNFDTransport::ConvertFromString(paradas, FMensagem.Mensagem);
  FBlocoErro = "2";
  if (!paradas.IsEmpty()) {
    data::Transacao transacao(FConnection, kRollbackFalhou);
    for (size_t linha = 0; linha < paradas.RowCount(); ++linha) JustificarRegistro(paradas, linha);
    FBlocoErro = "3";
    // The sensor no longer asks for a stop reason.
    FConnection.Execute("update TSENSOR set INFORMAR_MP = null where IDVYN = :IDVYN", {{"IDVYN", FMaquina.ID_SENSOR}});
    transacao.Commit();
  }
  FBlocoErro = "4";
  PushStatusMaquina(*maquina);
  FBlocoErro = "5";
  ResponderComID(FMensagem.ID, FMensagem.IDOrigem, FMensagem.Tipo, FMensagem.Acao + ".result",
                 FMensagem.Parametro1, FMensagem.Parametro2, FMensagem.Parametro3, "Done");
  FSemIntegracaoFinal = true;
}

void ThreadMensagemApontamento::JustificarRegistro(const MemTable& paradas, size_t linha) {
  const data::SqlDialect& d = FConnection.Dialect();
  data::Params p;
  SetInteiro(p, "COD_EMPRESA", paradas.Get(linha, "COD_EMPRESA"));
  SetInteiro(p, "COD_MAQUINA", paradas.Get(linha, "COD_MAQUINA"));
  SetInteiro(p, "COD_TP_SERVICO", paradas.Get(linha, "COD_TP_SERVICO"));
  SetInteiro(p, "COD_FUNCIONARIO", paradas.Get(linha, "COD_FUNCIONARIO"));
  p.Set("AGORA", Value::FromDateTime(BLApontamento::Agora()));
  std::string registro;
  const Value& codigo = paradas.Get(linha, "CODIGO");
  if (!codigo.IsNull() && codigo.AsInteger() == -1) {
    // Found by its start and end, to the second.
    const std::string inicio = d.DatePlusTimeOfDay(d.DateOnly("DATA"), "INICIO");
    const std::string fim = d.DatePlusTimeOfDay(d.DateOnly("DATA_FIM"), "FIM");
    registro = inicio + " >= :INICIO_DE and " + inicio + " < :INICIO_ATE and " + fim + " >= :FIM_DE and " + fim +
               " < :FIM_ATE";
    SetSegundo(p, "INICIO", paradas.Get(linha, "INICIO"));
    SetSegundo(p, "FIM", paradas.Get(linha, "FIM"));
  } else {
    registro = "CODIGO = :CODIGO";
    SetInteiro(p, "CODIGO", codigo);
  }
  const std::string tipo = " from TTP_MAQU T where T.COD_EMPRESA = :COD_EMPRESA and T.CODIGO = :COD_TP_SERVICO)";
  FConnection.Execute(
      "update TCTRL_PH set COD_TP_MAQUINA = :COD_TP_SERVICO, TP_MAQUINA = (select T.TIPO" + tipo +
          ", MOTIVO_PARADA = (select T.MOTIVO_PARADA" + tipo +
          ", COD_FUNCIONARIO_JUS = :COD_FUNCIONARIO, FUNCIONARIO_JUS = (select F.NOME from TFUNCION F where "
          "F.COD_EMPRESA = :COD_EMPRESA and F.CODIGO = :COD_FUNCIONARIO), DATA_HORA_JUS = :AGORA"
          " where COD_TP_MAQUINA = -1 and COD_MAQUINA = :COD_MAQUINA and " +
          registro,
      p);
}

// ---- a stop cut out of the running report ---------------------------------------

void ThreadMensagemApontamento::RegistrarParadaMaquina() {
  FBlocoErro = "1";
  const std::optional<int> maquina = TryStrToInt(FMensagem.Parametro1);
  if (!maquina) {
    FSemIntegracaoFinal = true;
    return;
  }
  JUVObjects::MaquinaDB::Load(FConnection, FMaquina, *maquina);
  const auto trava = TravaMaquina(FChaveEmpresa, *maquina);
  std::lock_guard lock(*trava);
  FBlocoErro = "2";
  const MemTable abertos = FConnection.Query(
      "select COD_EMPRESA, COD_BARR, COD_FUNCIONARIO, QTDE, COD_TP_MAQUINA, COD_OS, COD_OS_AUX, CONNECT_ORIGEM, "
      "MOTIVO_PARADA from TAPONTA_ABERTO where COD_MAQUINA = :COD_MAQUINA order by CODIGO",
      {{"COD_MAQUINA", *maquina}});
  FBlocoErro = "3";
  // A machine already standing in a justified stop has nothing to cut.
  if (!abertos.IsEmpty() && abertos.Get(0, "MOTIVO_PARADA").AsInteger() != 1) {
    FBlocoErro = "4";
    MemTable paradas;
    VYNFDTransport::ConvertFromString(paradas, FMensagem.Mensagem);
    for (size_t linha = 0; linha < paradas.RowCount(); ++linha) {
      if (abertos.RowCount() == 1)
        CortarParada(*maquina, abertos, paradas, linha);
      else
        CortarParadaGrupo(*maquina, abertos, paradas, linha);
    }
  }
  FBlocoErro = "5";
  PushStatusMaquina(*maquina);
  FBlocoErro = "6";
  FSemIntegracaoFinal = true;
}

void ThreadMensagemApontamento::MontarApontamento(int maquina, const MemTable& abertos) {
  const size_t ultimo = abertos.RowCount() - 1;
  JUVObjects::Apontamento a;
  a.FuncionarioCodigo = Inteiro(abertos, ultimo, "COD_FUNCIONARIO");
  a.MaquinaCodigo = maquina;
  a.MaquinaTipo = Inteiro(abertos, ultimo, "COD_TP_MAQUINA");
  a.EmEquipe = false;
  for (size_t r = 0; r < abertos.RowCount(); ++r)
    a.Add(Inteiro(abertos, r, "COD_EMPRESA"), abertos.Get(r, "COD_BARR").AsString(),
          abertos.Get(r, "QTDE").AsFloat());
  FApontamento = std::move(a);
}

// The report closed at the stop's start, a stop report over the stop and the
// report reopened at its end: all or nothing, told only once committed.
void ThreadMensagemApontamento::CortarParada(int maquina, const MemTable& abertos, const MemTable& paradas,
                                             size_t linha) {
  const Parada s = LerParada(paradas, linha);
  const Aberto r = LerAberto(abertos, 0);
  FIntegracaoP3 = BuscarOSSequencia(r.processo);
  MontarApontamento(maquina, abertos);
  const MemTable pecas = FConnection.Query(
      "select QTDE_PECA_CONFORME, QTDE_PECA_NAO_CONFORME from TPRO_PRO where CODIGO = :CODIGO", {{"CODIGO", r.processo}});
  FApontamento.QtdeConforme = pecas.IsEmpty() ? 0 : Inteiro(pecas, 0, "QTDE_PECA_CONFORME");
  FApontamento.QtdeNaoConforme = pecas.IsEmpty() ? 0 : Inteiro(pecas, 0, "QTDE_PECA_NAO_CONFORME");
  FApontamento.CodNaoConforme = 0;
  FIntegracaoConteudo = FApontamento.SaveToString();
  FIntegracaoP1 = DateToISO8601(s.inicio);
  FApontamento = Relido(FApontamento);
  const std::string p1Inicio = FIntegracaoP1;

  const std::string& versao = FMensagem.Parametro3;
  auto fechar = [&](TDateTime quando) {
    BLApontamento::FecharTodos(FConnection, nullptr, r.processo, r.funcionario, maquina, quando,
                               static_cast<int>(std::llround(r.qtde)), "", -1, -1, -1, {}, versao, "",
                               FApontamento.Processos());
  };
  auto abrir = [&](TDateTime quando, int tipo, const std::string& debug) {
    ConfirmarAbertura(BLApontamento::Iniciar(FConnection, nullptr, r.origem, r.processo, r.funcionario, maquina, tipo,
                                             r.qtde, r.empresa, r.os, r.osAux, quando, {}, versao, debug),
                      r.processo);
  };
  data::Transacao transacao(FConnection, kRollbackFalhou);
  FBlocoErro = "4.1";
  try {
    fechar(s.inicio);
  } catch (const std::exception& e) {
    FBlocoErro = "4.1.1 E: " + std::string(e.what());
    throw;
  }
  FBlocoErro = "4.3";
  abrir(s.inicio, s.tipo, "abrindo mp");
  FBlocoErro = "4.4";
  fechar(s.fim);
  FBlocoErro = "4.5";
  FIntegracaoP1 = DateToISO8601(s.fim);
  abrir(s.fim, r.tipo, "reabrindo apontamento");
  transacao.Commit();
  InformarCorte(maquina, p1Inicio);
}

// What the cut's steps would have sent, in their order, now that it stands.
void ThreadMensagemApontamento::InformarCorte(int maquina, const std::string& p1Inicio) {
  // The integration service must hear of the end before the new start.
  std::optional<EnvioOrdenado> envio;
  if (FMensageria) envio.emplace(*FMensageria);
  const std::string p1Fim = FIntegracaoP1;
  FBlocoErro = "4.2";
  FIntegracaoP1 = p1Inicio;
  EnviarIntegracao("operacao.end");
  if (FMensageria) {
    FMensageria->Publicar(kDebugIniciar, "abrindo mp");
    FMensageria->Publicar(kDebugIniciar, "reabrindo apontamento");
    BLApontamento::AtualizarStatusMaquina(FMensageria.get(), maquina);
  }
  FBlocoErro = "4.6";
  FIntegracaoP1 = p1Fim;
  EnviarIntegracao("operacao.begin");
  FBlocoErro = "4.7";
}

// A group: every open report closed at the stop's start, one stop report per
// process over the stop, the group reopened at its end. The integration
// service hears nothing of it.
void ThreadMensagemApontamento::CortarParadaGrupo(int maquina, const MemTable& abertos, const MemTable& paradas,
                                                  size_t linha) {
  const Parada s = LerParada(paradas, linha);
  const Aberto ultimo = LerAberto(abertos, abertos.RowCount() - 1);
  FIntegracaoP3 = BuscarOSSequencia(ultimo.processo);
  MontarApontamento(maquina, abertos);
  FApontamento = Relido(FApontamento);
  const std::string& versao = FMensagem.Parametro3;
  const std::string debug = "Iniciando processos... (total " + std::to_string(FApontamento.Processos().size()) + ")";
  std::vector<std::string> debugs;
  data::Transacao transacao(FConnection, kRollbackFalhou);
  BLApontamento::FecharPorMaquinaProcesso(FConnection, nullptr, maquina, "", -1, -1, -1, {}, versao, "", s.inicio,
                                          FApontamento.Processos());
  for (const JUVObjects::ProcessoProdutivo& p : FApontamento.Processos()) {
    ConfirmarAbertura(BLApontamento::Iniciar(FConnection, nullptr, ultimo.origem, p.Codigo,
                                             FApontamento.FuncionarioCodigo, maquina, s.tipo, p.Qtde, s.inicio,
                                             Campos(), versao, debug),
                      p.Codigo);
    debugs.push_back(debug);
  }
  BLApontamento::FecharPorMaquinaProcesso(FConnection, nullptr, maquina, "", -1, -1, -1, {}, versao, "", s.fim,
                                          FApontamento.Processos());
  const std::string falhas = ThreadMensagemCompartilhado::ApontamentoGrupoAbrir(
      FConnection, nullptr, FApontamento, ultimo.origem, Campos(), versao, s.fim);
  if (!falhas.empty()) throw std::runtime_error(falhas);
  debugs.resize(debugs.size() + FApontamento.Processos().size());  // the group's openings carry no text
  transacao.Commit();
  if (!FMensageria) return;
  for (const std::string& d : debugs) FMensageria->Publicar(kDebugIniciar, d);
  BLApontamento::AtualizarStatusMaquina(FMensageria.get(), maquina);
}

void ThreadMensagemApontamento::PushStatusMaquina(int maquina) {
  if (!FMensageria) return;
  ThreadMensagemCompartilhado::SendMessageParaTodosMaquinaStatus(FConnection, *FMensageria, maquina,
                                                                 FMensagem.IDOrigem, FChaveEmpresa);
}

}  // namespace vyn
