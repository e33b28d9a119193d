/*
 * Answers "anexo" requests for a factory database, where ANEXO holds a GUID that refers to the
 * file instead of its bytes. JobExecute reads the factory server's address and parses the
 * request's numbers into members the actions share. The file actions query their rows and call
 * TrocaReferencia, which has BaixarArquivoFactory fetch the file through the FactoryFileSource
 * into a subfolder, reads it back and puts the bytes in the row. The WebConnect actions do this
 * for several rows through Lista. Croqui needs no server, as the sketch is in the database.
 */
#include "attachments/thread_mensagem_factory_anexo.h"

#include <cctype>
#include <filesystem>

#include "attachments/configuracao_anexos.h"
#include "attachments/factory_http_source.h"
#include "core/factory_funcoes.h"
#include "core/register_log.h"
#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "messaging/dataset_transport.h"

namespace vyn::attachments {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTipo = "anexo";
constexpr const char* kMetodo = "TSMSistema.DownloadAnexoServico";
constexpr int kPortaPadrao = 211;

constexpr const char* kFiltroSubOS = " where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX";

// 8-4-4-4-12 hexadecimal digits, with or without braces.
bool EhGuid(const std::string& texto) {
  std::string_view s = texto;
  // Braces are stripped only as a pair: 38 characters less two leave 36.
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // The groups of 8, 4, 4 and 4 digits put the hyphens at 8, 8 + 5 = 13, 18 and 23.
    const bool hifen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hifen ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// The parts are joined without separators, so resto must begin with a blank.
std::string PrimeiraLinha(const data::SqlDialect& d, const std::string& colunas, const std::string& resto) {
  return "select " + d.Top(1) + colunas + resto + d.Limit(1);
}

// Keeps the column's definition but changes its type: the query returns a reference as text, while
// the reply carries bytes. The column must exist in t.
Column ColunaDe(const MemTable& t, const char* nome, FieldType tipo) {
  Column c = t.Columns()[t.ColumnIndex(nome)];
  c.type = tipo;
  return c;
}

}  // namespace

// Without a source the HTTP one is used; passing another replaces the transport without touching
// the actions. The address and port taken from the context are overwritten by LerServidorFabrica
// before an action runs.
ThreadMensagemFactoryAnexo::ThreadMensagemFactoryAnexo(const HandlerContext& context,
                                                       std::shared_ptr<FactoryFileSource> source)
    : AnexoBase(nullptr, context.conDefName, context.client, context.message),
      source_(source ? std::move(source) : std::make_shared<HttpFactoryFileSource>()),
      FFacServer(context.factoryAddress),
      FFacPort(context.factoryPort) {}

void ThreadMensagemFactoryAnexo::JobExecute() {
  if (FMensagem.Tipo != kTipo) return;
  FBlocoErro = "servidor de fábrica";
  // When the default database cannot be reached the request ends here, without a reply.
  if (!LerServidorFabrica()) return;
  // Parsed once for all actions, with -1 standing for no number. Each action decides which of them
  // it requires; Instrucao reads the parameters in another order and parses its own.
  empresa_ = Numero(FMensagem.Parametro1);
  os_ = Numero(FMensagem.Parametro2);
  aux_ = Numero(FMensagem.Parametro3);
  codigo_ = Numero(FMensagem.Mensagem);
  static constexpr Acao<ThreadMensagemFactoryAnexo> kAcoes[] = {
      {"TOS_AUX_ANEXOS", "TOS_AUX_ANEXOS", &ThreadMensagemFactoryAnexo::TosAuxAnexos},
      {"anexo.WebConnect", "anexo.WebConnect", &ThreadMensagemFactoryAnexo::AnexoWebConnect},
      {"instrucao.WebConnect", "instrucao.WebConnect", &ThreadMensagemFactoryAnexo::InstrucaoWebConnect},
      {"desenho.WebConnect", "desenho.WebConnect", &ThreadMensagemFactoryAnexo::DesenhoWebConnect},
      {"instrucao", "instrucao", &ThreadMensagemFactoryAnexo::Instrucao},
      {"desenho", "desenho", &ThreadMensagemFactoryAnexo::Desenho},
      {"croqui", "croqui", &ThreadMensagemFactoryAnexo::Croqui},
  };
  ExecutarAcoes(*this, kAcoes, "fim");
}

// Read for every request, nothing cached: an edited TINI row counts at once.
bool ThreadMensagemFactoryAnexo::LerServidorFabrica() {
  // The settings come from the default database, not from the factory database the request is
  // about.
  data::Connection padrao{kDefinicaoPadrao};
  padrao.Open();
  if (!padrao.Connected()) return false;
  const MemTable t = padrao.Query(
      "select CHAVE, " + padrao.Dialect().BinaryToText("VALOR") + " as VALOR from TINI where SESSAO = :SESSAO",
      {{"SESSAO", "ANEXO"}});
  // Reset first, so that a deleted row does not leave the context's value in force. Without an
  // ENDERECO row the server stays empty, which the HTTP source refuses; without a PORTA row, or
  // with one that is no number, port 211 applies.
  FFacServer.clear();
  FFacPort = kPortaPadrao;
  for (size_t r = 0; r < t.RowCount(); ++r) {
    const std::string chave = t.Get(r, "CHAVE").AsString();
    if (SameText(chave, "ENDERECO")) FFacServer = Trim(t.Get(r, "VALOR").AsString());
    if (SameText(chave, "PORTA")) FFacPort = StrToIntDef(Trim(t.Get(r, "VALOR").AsString()), kPortaPadrao);
  }
  return true;
}

// Returns the path of the file, or an empty string when it did not arrive; a failed call throws.
// The caller removes the subfolder after reading the file.
std::string ThreadMensagemFactoryAnexo::BaixarArquivoFactory(const std::string& tabela, const std::string& referencia,
                                                             const std::string& nome) {
  if (!EhGuid(referencia)) {
    // An empty reference means that no file is stored and is passed over silently. Other text is
    // reported, cut to 60 bytes because the column may hold something long.
    if (!referencia.empty()) NaoChegou(tabela, referencia.substr(0, 60), "a referência não é um GUID");
    return {};
  }
  if (!NomeDeArquivoSimples(nome)) {
    NaoChegou(tabela, referencia, "nome de arquivo inválido");
    return {};
  }
  // Both texts become part of a path, which is why they are checked above. A subfolder for each
  // reference keeps equal file names apart.
  const std::string pasta = Pasta() + referencia + "/";
  const std::string login = Configuracao().loginFabrica;
  const std::string usuario = FMensagem.Parametro5;
  FcSQLConnection conexao(source_);
  // Built afresh for each call, since the password is derived with the current time. The HTTP
  // source does not read CommunicationProtocol or Versao.
  conexao.Params = {{"HostName", FFacServer},
                    {"Port", std::to_string(FFacPort)},
                    {"CommunicationProtocol", "tcp/ip"},
                    {"UsuarioChave", usuario},
                    {"UsuarioLogin", login},
                    {"UsuarioSenha", DeriveServicePassword(usuario + login, Agora())},
                    {"Versao", ""}};
  FcServerMethod metodo(conexao);
  metodo.ServerMethodName = kMetodo;
  metodo.Params = {{"pChave", usuario}, {"pNomeTabela", tabela}, {"pGuidArquivo", referencia}};
  std::error_code ec;
  try {
    metodo.ExecuteMethod();
    // A return value that is not an array writes nothing; the file check below then reports that
    // no file arrived.
    if (std::optional<VYNJSon::Json> arquivo = metodo.GetReturnParamAsJSonArray()) {
      // The second element is taken as the file's size in bytes and checked before anything is
      // written. With a cap of 4000000, a 5000000 there is refused; a missing or non-numeric one
      // counts as 0 and passes this check.
      const double bytes = arquivo->size() > 1 && (*arquivo)[1].is_number() ? (*arquivo)[1].get<double>() : 0;
      if (bytes > static_cast<double>(Configuracao().maxArquivoBytes))
        NaoChegou(tabela, referencia, "acima do limite de tamanho");
      else
        VYNJSon::JSonFileToFile(*arquivo, pasta, nome);
    }
  } catch (...) {
    fs::remove_all(pasta, ec);
    throw;
  }
  // The file on disk is the one sign of success, so a refused size, a missing return value and a
  // file that was not written all end here.
  if (!fs::is_regular_file(pasta + nome, ec)) {
    fs::remove_all(pasta, ec);
    return {};
  }
  return pasta + nome;
}

// On true, ANEXO of that row holds the file's bytes; on false the row is unchanged and still holds
// the reference. Exceptions from the call pass through.
bool ThreadMensagemFactoryAnexo::TrocaReferencia(MemTable& linhas, size_t linha, const std::string& tabela) {
  const std::string caminho = BaixarArquivoFactory(tabela, Trim(linhas.Get(linha, "ANEXO").AsString()),
                                                   linhas.Get(linha, "NOME_ARQUIVO").AsString());
  if (caminho.empty()) return false;
  std::optional<std::string> bytes = Carregar(caminho);
  std::error_code ec;
  // The parent of ".../<reference>/<name>" is the reference's subfolder. Removing it now means a
  // long list keeps only one file on disk at a time.
  fs::remove_all(fs::path(caminho).parent_path(), ec);
  if (!bytes) return false;
  PoeArquivo(linhas, linha, std::move(*bytes));
  return true;
}

// For a request with 1, 20, 3 and code 7, a missing number echoes 1, 20, 3, while a missing row or
// file answers 20, 3, 7.
void ThreadMensagemFactoryAnexo::Falso(const std::string& acao, bool faltaNumero) {
  const ProtMsg& m = FMensagem;
  if (faltaNumero)
    Responder(m.IDOrigem, m.Tipo, acao, m.Parametro1, m.Parametro2, m.Parametro3, "False");
  else
    Responder(m.IDOrigem, m.Tipo, acao, m.Parametro2, m.Parametro3, m.Mensagem, "False");
}

void ThreadMensagemFactoryAnexo::TosAuxAnexos() {
  const ProtMsg& m = FMensagem;
  // Joins the request's texts as they came, not the parsed numbers.
  const std::string chave = m.Parametro1 + "_" + m.Parametro2 + "_" + m.Parametro3 + "_" + m.Mensagem;
  MemTable t = FConnection.Query(
      std::string("select * from TOS_AUX_ANEXOS") + kFiltroSubOS + " and CODIGO = :CODIGO",
      {{"COD_EMPRESA", empresa_}, {"COD_OS", os_}, {"COD_OS_AUX", aux_}, {"CODIGO", codigo_}});
  // The result is not used: when the file does not arrive, the row is sent with its reference
  // still in ANEXO. There is no catch here, so a failed call leaves the method before Responder.
  if (!t.IsEmpty()) TrocaReferencia(t, 0, "TOS_AUX_ANEXOS");
  Responder(m.IDOrigem, m.Tipo, "TOS_AUX_ANEXOS.result", "TOS_AUX_ANEXOS", chave, "", VYNFDTransport::ConvertToString(t));
}

void ThreadMensagemFactoryAnexo::AnexoWebConnect() {
  const ProtMsg& m = FMensagem;
  // A null VISIVEL_CONNECT counts as 0, so only rows marked 1 are listed.
  Lista("anexo.result",
        std::string("select * from TOS_AUX_ANEXOS") + kFiltroSubOS + " and coalesce(VISIVEL_CONNECT, 0) = 1",
        "TOS_AUX_ANEXOS", true, "TOS_AUX_ANEXOS",
        m.Parametro1 + "_" + m.Parametro2 + "_" + m.Parametro3 + "_" + m.Mensagem, m.Mensagem);
}

void ThreadMensagemFactoryAnexo::InstrucaoWebConnect() {
  const ProtMsg& m = FMensagem;
  // Mensagem carries the process code in this action; it is bound as :CODIGO because Lista looks
  // for that name.
  Lista("instrucao.result", std::string("select * from TPRO_PRO_ANEXOS") + kFiltroSubOS + " and COD_PROCESSO = :CODIGO",
        "TPRO_PRO_ANEXOS", false, m.Parametro2, m.Parametro3, m.Mensagem);
}

void ThreadMensagemFactoryAnexo::DesenhoWebConnect() {
  const ProtMsg& m = FMensagem;
  Lista("desenho.result", std::string("select * from TOS_AUX_DESENHOS") + kFiltroSubOS, "TOS_AUX_DESENHOS", false,
        m.Parametro2, m.Parametro3, m.Mensagem);
}

void ThreadMensagemFactoryAnexo::Lista(const std::string& acaoResposta, const std::string& sql,
                                       const std::string& tabela, bool anexos, const std::string& p1,
                                       const std::string& p2, const std::string& p3) {
  // The code must be a number even for the statements that do not filter by it.
  if (os_ == -1 || aux_ == -1 || codigo_ == -1) return Falso(acaoResposta, true);
  try {
    data::Params params{{"COD_EMPRESA", empresa_}, {"COD_OS", os_}, {"COD_OS_AUX", aux_}};
    // Bound only when the statement names it; the attachment and drawing lists do not.
    if (sql.find(":CODIGO") != std::string::npos) params.Set("CODIGO", codigo_);
    MemTable linhas = FConnection.Query(sql, params);
    if (linhas.IsEmpty()) return Falso(acaoResposta, false);
    // The reply gets a table of its own, because rows without a file are left out. The values
    // pushed below must follow the order in which the columns are added here.
    MemTable arquivos;
    arquivos.AddColumn(ColunaDe(linhas, "ANEXO", FieldType::dtBlob));
    arquivos.AddColumn(linhas.Columns()[linhas.ColumnIndex("NOME_ARQUIVO")]);
    if (anexos) {
      arquivos.AddColumn(linhas.Columns()[linhas.ColumnIndex("DESCRICAO")]);
      for (const char* c : {"COD_EMPRESA", "COD_OS", "COD_OS_AUX", "CODIGO"}) arquivos.AddColumn(Column{c, FieldType::dtInt32});
    }
    for (size_t r = 0; r < linhas.RowCount(); ++r) {
      // Of three rows whose second file is missing, two are sent; if none arrives, the table goes
      // out empty rather than as "False". An exception is different: it ends the whole list, and
      // files already loaded are dropped with it.
      if (!TrocaReferencia(linhas, r, tabela)) continue;
      MemTable::Row linha{linhas.Get(r, "ANEXO"), linhas.Get(r, "NOME_ARQUIVO")};
      if (anexos)
        for (const char* c : {"DESCRICAO", "COD_EMPRESA", "COD_OS", "COD_OS_AUX", "CODIGO"}) linha.push_back(linhas.Get(r, c));
      arquivos.AppendRow(std::move(linha));
    }
    Responder(FMensagem.IDOrigem, FMensagem.Tipo, acaoResposta, p1, p2, p3, VYNFDTransport::ConvertToString(arquivos));
  } catch (const std::exception& e) {
    RegisterLog::Log("[" + ClassName() + "] " + FConDefName + ": " + FMensagem.Acao + ": " + e.what(), LogColor::clRed);
    Falso(acaoResposta, false);
  }
}

// Here the first parameter is the process code and the second the instruction code, so the shared
// members do not fit. The process code is compared with COD_PROCESSO directly, without the plant
// handler's join.
void ThreadMensagemFactoryAnexo::Instrucao() {
  const ProtMsg& m = FMensagem;
  const int codigo = StrToIntDef(m.Parametro2, -1);
  try {
    MemTable t = FConnection.Query(
        PrimeiraLinha(FConnection.Dialect(), "*",
                      " from TPRO_PRO_ANEXOS where COD_PROCESSO = :COD_PROCESSO and CODIGO = :CODIGO"),
        {{"COD_PROCESSO", Numero(m.Parametro1)}, {"CODIGO", codigo}});
    // The stored reference stays: nothing is written back.
    if (t.IsEmpty() || !TrocaReferencia(t, 0, "TPRO_PRO_ANEXOS")) {
      // "False" goes in the third parameter with an empty message, whereas Falso puts it in the
      // message, so Falso cannot be used here.
      Responder(m.IDOrigem, m.Tipo, "instrucao.result", m.Parametro1, m.Parametro2, "False", "");
      return;
    }
    Responder(m.IDOrigem, m.Tipo, "instrucao.result", m.Parametro1, m.Parametro2, "", VYNFDTransport::ConvertToString(t));
  } catch (const std::exception& e) {
    RegisterLog::Log("[" + ClassName() + "] " + FConDefName + ": instrucao: " + e.what(), LogColor::clRed);
    Responder(m.IDOrigem, m.Tipo, "instrucao.result", m.Parametro1, m.Parametro2, "False", "");
  }
}

void ThreadMensagemFactoryAnexo::Desenho() {
  if (os_ == -1 || aux_ == -1 || codigo_ == -1) return Falso("desenho.result", true);
  const ProtMsg& m = FMensagem;
  try {
    MemTable t = FConnection.Query(
        PrimeiraLinha(FConnection.Dialect(), "*", std::string(" from TOS_AUX_DESENHOS") + kFiltroSubOS + " and CODIGO = :CODIGO"),
        {{"COD_EMPRESA", empresa_}, {"COD_OS", os_}, {"COD_OS_AUX", aux_}, {"CODIGO", codigo_}});
    if (t.IsEmpty()) return Falso("desenho.result", false);
    Progresso("DESENHO  - INICIO Factory");
    // A file that did not arrive gets the same answer as a missing row; the reference is never
    // sent in place of the file.
    if (!TrocaReferencia(t, 0, "TOS_AUX_DESENHOS")) return Falso("desenho.result", false);
    Responder(m.IDOrigem, m.Tipo, "desenho.result", m.Parametro2, m.Parametro3, m.Mensagem,
              VYNFDTransport::ConvertToString(t));
  } catch (const std::exception& e) {
    RegisterLog::Log("[" + ClassName() + "] " + FConDefName + ": desenho: " + e.what(), LogColor::clRed);
    Falso("desenho.result", false);
  }
}

void ThreadMensagemFactoryAnexo::Croqui() {
  const ProtMsg& m = FMensagem;
  if (os_ == -1 || aux_ == -1) return Falso("croqui.result", true);
  // TOS_AUX keeps the sub-order's number in CODIGO, so aux_ is bound there and the column is
  // renamed for the reply. An empty sketch is sent as it is, without looking at the origin
  // sub-order.
  const MemTable t = FConnection.Query(
      PrimeiraLinha(FConnection.Dialect(), "COD_EMPRESA, COD_OS, CODIGO as COD_OS_AUX, CROQUI",
                    " from TOS_AUX where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and CODIGO = :CODIGO"),
      {{"COD_EMPRESA", empresa_}, {"COD_OS", os_}, {"CODIGO", aux_}});
  Responder(m.IDOrigem, m.Tipo, "croqui.result", m.Parametro1, m.Parametro2, m.Parametro3,
            VYNFDTransport::ConvertToString(t));
}

}  // namespace vyn::attachments
