/*
 * Builds an event from a terminal call or machine stop and spreads it three ways: as a record, as
 * a dataset for supervisors and as queued alerts. Chamar and ParadaMaquina load the employee and
 * machine, compose the text, then run CriarFatoRelevante, AdicionarFato and EnviarAlertas in that
 * order. Alerta joins at the last step with an event already stored, and Ultimas only reads and
 * answers. The record and the dataset row get the same text, time and request ID, so both describe
 * one event.
 */
#include "handlers/terminal/thread_mensagem_fatos_relevantes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include "core/regional.h"
#include "core/text_utils.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "runtime/alert_message_control.h"
#include "runtime/controle.h"
#include "runtime/handler_pool.h"
#include "runtime/juv_objects.h"

namespace vyn {
namespace {

constexpr const char* kTipo = "fatos.relevantes";
constexpr int kEmpresa = 1;
constexpr const char* kArea = "M44";
constexpr int kGravidade = 5;
// The same number as for "chamar.supervisor" below, so with the same area a stop looks up the same
// alert users as a supervisor call.
constexpr int kFatoParada = 60;
constexpr int kMaximoUltimas = 20;

// The first `n` characters of UTF-8 text (a character is never cut).
std::string Copiar(const std::string& text, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Stops at the first byte of character n + 1. For "INSPEÇÃO" and n = 6 that is byte 7, which
    // gives "INSPEÇ" with both bytes of the Ç. Text of n characters or fewer never gets here and
    // is returned whole.
    if (chars++ == n) return text.substr(0, i);
  }
  return text;
}

bool Contem(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The alert users' module by area; the last test that matches decides.
std::string ModuloDaArea(const std::string& area) {
  // M44 is also the result for an area that matches nothing. The tests are not exclusive, so their
  // order matters: "Compras Infra" first becomes M81, then M82.
  std::string modulo = "M44";
  if (Contem(area, "M44") || Contem(area, "Produção") || Contem(area, "Producao")) modulo = "M44";
  if (Contem(area, "M81") || Contem(area, "Compras")) modulo = "M81";
  if (Contem(area, "M82") || Contem(area, "Infra")) modulo = "M82";
  return modulo;
}

}  // namespace

// threadFatos is kept as a bare pointer and used during the job, so it must outlive this object.
// The connection name doubles as company key, for the processing server's address and the alert
// user lookup.
ThreadMensagemFatosRelevantes::ThreadMensagemFatosRelevantes(const HandlerContext& context,
                                                             DBThreadFatosRelevantes* threadFatos)
    : ThreadMensagemBase(nullptr, context.conDefName, context.client, context.message),
      FChaveEmpresa(context.conDefName),
      FThreadFatos(threadFatos) {}

bool ThreadMensagemFatosRelevantes::Iniciar(const HandlerContext& context, const ProtMsg& mensagem) {
  // Works on a copy, so the caller's context keeps its own message. The new Tipo is needed because
  // JobExecute returns at once on another one; Acao is kept, so it must already be an action
  // handled here. No event thread is passed, so the events of such a job are forwarded.
  HandlerContext c = context;
  c.message = mensagem;
  c.message.Tipo = kTipo;
  return HandlerPool::Instance().Start(std::make_unique<ThreadMensagemFatosRelevantes>(c));
}

void ThreadMensagemFatosRelevantes::JobExecute() {
  if (FMensagem.Tipo != kTipo) return;
  struct Chamada {
    const char* acao;
    const char* sufixo;
    int codFato;
  };
  // Each call differs only in the text suffix and in the event code, which EnviarAlertas uses to
  // find the alert users. A new kind of call needs just a row here, unless its text or machine
  // code is to be treated specially in Chamar.
  static constexpr Chamada kChamadas[] = {
      {"chamar.supervisor", " - CHAMANDO SUPERVISOR!", 60},
      {"chamar.manutencao", " - CHAMANDO MANUTENÇÃO!", 90},
      {"chamar.inspecao", " - CHAMANDO INSPEÇÃO!", 70},
      {"chamar.preset", " - CHAMANDO PRÉ-SET!", 80},
      {"chamar.engenharia", " - CHAMANDO ENGENHARIA!", 100},
  };
  FBlocoErro = FMensagem.Acao;
  for (const Chamada& c : kChamadas)
    if (FMensagem.Acao == c.acao) return Chamar(c.sufixo, c.codFato);
  if (FMensagem.Acao == "mparada.begin") return ParadaMaquina();
  if (FMensagem.Acao == "alerta") return Alerta();
  if (FMensagem.Acao == "ultimas") return Ultimas();
}

std::string ThreadMensagemFatosRelevantes::Holding() const {
  // Without an FMensageria the company key stands in as the holding for the supervisor lookup.
  return FMensageria ? FMensageria->Nome() : FChaveEmpresa;
}

// ---- event dataset and record ----------------------------------------------

MemTable ThreadMensagemFatosRelevantes::CriarDataSetFatos() {
  // EnviarAlertas reads CODIGO, MENSAGEM and CONTROLE1 by name, so renaming one of these here
  // means changing it there and in Alerta's query. AdicionarFato leaves the LINHA columns and
  // CONTROLE1 unset.
  MemTable t;
  auto texto = [&](const char* nome, int size) { t.AddColumn({nome, FieldType::dtAnsiString, size}); };
  t.AddColumn({"GRAVIDADE", FieldType::dtInt32});
  t.AddColumn({"COD_MAQUINA", FieldType::dtInt32});
  texto("MENSAGEM", 500);
  t.AddColumn({"DATA_HORA", FieldType::dtDateTime});
  t.AddColumn({"IMAGEM", FieldType::dtBlob});
  for (const char* linha : {"LINHA_01", "LINHA_02", "LINHA_03", "LINHA_04"}) texto(linha, 500);
  texto("AREA", 50);
  texto("CODIGO", 50);
  t.AddColumn({"CONTROLE1", FieldType::dtInt32});
  return t;
}

void ThreadMensagemFatosRelevantes::AdicionarFato(MemTable& fatos, int codMaquina, const std::string& texto,
                                                  TDateTime dataHora, const std::string& foto,
                                                  const std::string& codigo) {
  const size_t r = fatos.AppendRow();
  fatos.Set(r, "GRAVIDADE", kGravidade);
  fatos.Set(r, "COD_MAQUINA", codMaquina);
  fatos.Set(r, "MENSAGEM", texto);
  fatos.Set(r, "DATA_HORA", Value::FromDateTime(dataHora));
  // Without a photo IMAGEM stays unset instead of holding an empty blob.
  if (!foto.empty()) fatos.Set(r, "IMAGEM", Value::FromBytes(foto));
  fatos.Set(r, "AREA", kArea);
  fatos.Set(r, "CODIGO", codigo);
}

void ThreadMensagemFatosRelevantes::CriarFatoRelevante(int pCodEmpresa, const std::string& pArea,
                                                       const std::string& pCodigo, int pCodFuncionario,
                                                       int pCodMaquina, const std::string& pDescricao,
                                                       TDateTime pDataHora) {
  TFatoRelevante fato;
  fato.COD_EMPRESA = pCodEmpresa;
  fato.AREA = pArea;
  fato.CODIGO = pCodigo;
  fato.COD_MAQUINA = pCodMaquina;
  fato.DESCRICAO = pDescricao;
  fato.DATA_HORA = pDataHora;
  fato.GRAVIDADE = kGravidade;
  fato.CONTROLE1 = "0";
  fato.CONTROLE2 = "FUNCIONARIO";
  // CONTROLE2 labels what CONTROLE3 holds: the employee code, as text.
  fato.CONTROLE3 = std::to_string(pCodFuncionario);
  // The two routes exclude each other: the return keeps an event written through the thread from
  // being forwarded as well.
  if (FThreadFatos != nullptr) {
    FThreadFatos->InserirFatoRelevante(fato);  // the code is not needed here
    return;
  }
  Responder(FChaveEmpresa + "_ProcessamentoServer", FMensagem.Tipo, FMensagem.Acao, FMensagem.Parametro1,
            FMensagem.Parametro2, FMensagem.Parametro3, fato.ExportaParaTexto());
}

// ---- calls and machine stops -----------------------------------------------

void ThreadMensagemFatosRelevantes::Chamar(const std::string& sufixo, int codFato) {
  MemTable fatos = CriarDataSetFatos();
  JUVObjects::Funcionario funcionario;
  JUVObjects::FuncionarioDB::Load(FConnection, funcionario, StrToInt(FMensagem.Parametro2), true);
  // A negative code after Load marks an unknown employee. Leaving here, before anything is written
  // or sent, keeps a half-reported call from arising.
  if (funcionario.CODIGO < 0) return;
  const int codMaquinaPedido = StrToInt(FMensagem.Parametro1);
  JUVObjects::Maquina maquina;
  JUVObjects::MaquinaDB::Load(FConnection, maquina, codMaquinaPedido);
  // The maintenance text cuts nickname and suffix together.
  const bool cortaSufixo = FMensagem.Acao == "chamar.manutencao";
  // Gives for example "Torno 3 - ANA - CHAMANDO SUPERVISOR!". The cuts hold the text to 200 + 3 +
  // 145 + 23 = 371 characters at most, below the 500 of MENSAGEM.
  const std::string texto = Copiar(maquina.NOME, 200) + " - " +
                            (cortaSufixo ? Copiar(funcionario.APELIDO + sufixo, 145)
                                         : Copiar(funcionario.APELIDO, 145) + sufixo);
  // Read once, so that the record and the dataset row carry the same time.
  const TDateTime agora = Agora();
  CriarFatoRelevante(kEmpresa, kArea, FMensagem.ID, funcionario.CODIGO, maquina.CODIGO, texto, agora);
  AdicionarFato(fatos, maquina.CODIGO, texto, agora, funcionario.FOTO.value_or(""), FMensagem.ID);
  // A supervisor call looks up watchers by the code of the loaded machine, the other calls by the
  // code as requested. The two differ only if Load leaves another code in maquina.
  const int codMaquina = FMensagem.Acao == "chamar.supervisor" ? maquina.CODIGO : codMaquinaPedido;
  EnviarAlertas(Holding(), FMensagem.Tipo, FMensagem.Acao, fatos, codFato, codMaquina, funcionario.CODIGO, kArea);
}

void ThreadMensagemFatosRelevantes::ParadaMaquina() {
  MemTable fatos = CriarDataSetFatos();
  JUVObjects::Apontamento apontamento;
  apontamento.LoadFromString(FMensagem.Mensagem);
  JUVObjects::Funcionario funcionario;
  JUVObjects::FuncionarioDB::Load(FConnection, funcionario, apontamento.FuncionarioCodigo, true);
  if (funcionario.CODIGO < 0) return;
  JUVObjects::Maquina maquina;
  JUVObjects::MaquinaDB::Load(FConnection, maquina, apontamento.MaquinaCodigo);
  // The stop reason belongs to the whole report, so it is read once, before the loop over its
  // processes.
  const std::string motivo =
      FConnection
          .QueryValue("select TIPO from TTP_MAQU where COD_EMPRESA = :COD_EMPRESA and CODIGO = :CODIGO",
                      {{"COD_EMPRESA", kEmpresa}, {"CODIGO", apontamento.MaquinaTipo}})
          .AsString();
  // A report without processes creates no event and alerts nobody.
  for (const auto& processo : apontamento.Processos()) {
    const std::string os =
        FConnection.QueryValue("select COD_OS_COMPLETO from TPRO_PRO where CODIGO = :CODIGO",
                               {{"CODIGO", processo.Codigo}})
            .AsString();
    // Gives for example "Torno 3 - ANA - 1234 : - PP: 77 - Setup". The cut applies to the joined
    // text, so very long names cost the end of it, the reason, first.
    const std::string texto = Copiar(maquina.NOME + " - " + funcionario.APELIDO + " - " + os + " : - PP: " +
                                         processo.Codigo + " - " + motivo,
                                     490);
    const TDateTime agora = Agora();
    CriarFatoRelevante(kEmpresa, kArea, FMensagem.ID, funcionario.CODIGO, apontamento.MaquinaCodigo, texto, agora);
    AdicionarFato(fatos, apontamento.MaquinaCodigo, texto, agora, funcionario.FOTO.value_or(""), FMensagem.ID);
    EnviarAlertas(Holding(), FMensagem.Tipo, FMensagem.Acao, fatos, kFatoParada, apontamento.MaquinaCodigo,
                  apontamento.FuncionarioCodigo, kArea);
  }
}

// ---- re-send and latest events ---------------------------------------------

void ThreadMensagemFatosRelevantes::Alerta() {
  // The alias MENSAGEM and the other column names match those of CriarDataSetFatos, because
  // EnviarAlertas reads both kinds of table. The event is not recorded again.
  const MemTable fato = FConnection.Query(
      "select CODIGO, COD_MAQUINA, CONTROLE1, AREA, DATA_HORA, IMAGEM, DESCRICAO as MENSAGEM, GRAVIDADE"
      " from TFATOS_RELEVANTES where CODIGO = :CODIGO",
      {{"CODIGO", FMensagem.Mensagem}});
  if (fato.IsEmpty()) return;
  EnviarAlertas(Holding(), FMensagem.Tipo, FMensagem.Acao, fato, static_cast<int>(fato.Get(0, "CONTROLE1").AsInteger()),
                static_cast<int>(fato.Get(0, "COD_MAQUINA").AsInteger()), StrToInt(FMensagem.Parametro1),
                fato.Get(0, "AREA").AsString());
}

void ThreadMensagemFatosRelevantes::Ultimas() {
  if (Trim(FMensagem.Mensagem).empty()) return;
  // The set drops repeats and sorts: "7, 3,,7" becomes 3 and 7. Empty parts are skipped, and the
  // limit below counts distinct codes.
  std::set<int> codigos;
  for (const std::string& parte : SplitText(',', FMensagem.Mensagem)) {
    const std::string codigo = Trim(parte);
    if (!codigo.empty()) codigos.insert(StrToInt(codigo));
  }
  if (codigos.empty()) return;
  if (codigos.size() > kMaximoMaquinas)
    throw std::length_error("ultimas: " + std::to_string(codigos.size()) + " machine codes, at most " +
                            std::to_string(kMaximoMaquinas));
  data::Params params{{"COD_EMPRESA", kEmpresa}};
  std::string lista;
  for (int codigo : codigos) {
    // The number comes from the parameters already set. COD_EMPRESA is the first, so codes 3 and 7
    // become ":M1, :M2"; the name must be built before Set adds the next entry.
    const std::string nome = "M" + std::to_string(params.Entries().size());
    lista += (lista.empty() ? ":" : ", :") + nome;
    params.Set(nome, codigo);
  }
  const auto& d = FConnection.Dialect();
  // The cap covers all listed machines together: one busy machine can fill all 20 rows and leave
  // none for the others.
  const MemTable fatos = FConnection.Query(
      "select " + d.Top(kMaximoUltimas) +
          " COD_MAQUINA, DATA_HORA, IMAGEM, GRAVIDADE, DESCRICAO as MENSAGEM from TFATOS_RELEVANTES"
          " where COD_EMPRESA = :COD_EMPRESA and COD_MAQUINA in (" + lista + ") order by DATA_HORA desc" +
          d.Limit(kMaximoUltimas),
      params);
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, FMensagem.Acao + ".result", "", "", "",
            VYNFDTransport::ConvertToString(fatos));
}

// ---- supervisors and alert users -------------------------------------------

void ThreadMensagemFatosRelevantes::EnviarAlertas(const std::string& pHolding, const std::string& pTipo,
                                                  const std::string& pAcao, const MemTable& fatos,
                                                  int pCodFatoRelevante, int pCodMaquina, int pCodFuncionario,
                                                  const std::string& pArea) {
  // Converted once, as each recipient gets the same full dataset.
  const std::string texto = VYNFDTransport::ConvertToString(fatos);
  // Supervisors get one direct message per call of this method, however many rows there are; alert
  // users are handled row by row below.
  for (const auto& s : ControleMonitoramentoMaquina::GetSupervisor(pHolding, pCodFuncionario, pCodMaquina))
    Responder(s.UserName, pTipo, pAcao, pArea, "", "", texto);
  const std::string modulo = ModuloDaArea(pArea);
  for (size_t r = 0; r < fatos.RowCount(); ++r) {
    // A code other than 0 applies to every row, such as 90 for a maintenance call. With 0 each
    // row's own CONTROLE1 decides, which is why the users are looked up inside the loop.
    const int codFato = pCodFatoRelevante != 0 ? pCodFatoRelevante
                                               : static_cast<int>(fatos.Get(r, "CONTROLE1").AsInteger());
    const std::string codigo = fatos.Get(r, "CODIGO").AsString();
    const std::string mensagem = fatos.Get(r, "MENSAGEM").AsString();
    // Each alert carries its own row's code and message beside the full dataset, and goes to the
    // holding of the user found, not to pHolding.
    for (const auto& u : ThreadMensagemCompartilhado::GetUsuariosAlert(FConnection, modulo, codFato, FChaveEmpresa))
      AlertMessageControl::SendMessage(codigo, u.UserName, u.Holding, "alerta", "alertas", texto, mensagem);
  }
}

}  // namespace vyn
