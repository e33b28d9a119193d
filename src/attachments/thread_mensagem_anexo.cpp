/*
 * Answers one "anexo" request by reading a row and, on the FTP route, putting a downloaded file
 * into it before it is serialised. JobExecute loads the FTP settings into the shared FFTP first,
 * then ExecutarAcoes runs the method of the requested action. TosAuxAnexos and Instrucao download
 * through ArquivoDoFtp, which connects and disconnects around one file; Desenho goes through
 * DesenhoDoFtp, which takes the same steps with a progress text for each. FFTP.PastaTemporaria
 * must point at the request's folder before a download starts. Croqui works from the database
 * alone.
 */
#include "attachments/thread_mensagem_anexo.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "attachments/configuracao_anexos.h"
#include "core/register_log.h"
#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "messaging/dataset_transport.h"

namespace vyn::attachments {
namespace {

constexpr const char* kTipo = "anexo";
// The store's settings are read from this company's row, whichever company the request names.
constexpr int kEmpresaFtp = 1;

constexpr const char* kSqlUsarFtp =
    "select coalesce(USAR_FTP, 0) as USAR_FTP from TCFG_ANEXOS where COD_EMPRESA = :COD_EMPRESA";
constexpr const char* kSqlConfiguracao =
    "select HOST, HOST_USER, PASS, PORTA, PASSIVO, PROXYHOST, PORXYUSER, PROXYPASS, PROXYPORTA"
    " from TCFG_ANEXOS where COD_EMPRESA = :COD_EMPRESA";
constexpr const char* kFiltroAnexo =
    " from TOS_AUX_ANEXOS where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX"
    " and CODIGO = :CODIGO";

// The request's process code is matched with P.CODIGO, while the attachments refer to the process
// by P.AUT_, hence the join. The left join keeps the attachment when its company has no
// TCFG_ANEXOS row; coalesce then yields 0 and the file comes from the column. Top and Limit are
// both called so that the dialect can place the one-row limit at either end.
std::string SqlInstrucao(const data::SqlDialect& d) {
  return "select " + d.Top(1) +
         "coalesce(C.USAR_FTP, 0) as USAR_FTP, A.* from TPRO_PRO_ANEXOS A"
         " join TPRO_PRO P on P.COD_EMPRESA = A.COD_EMPRESA and P.COD_OS = A.COD_OS and P.COD_OS_AUX = A.COD_OS_AUX"
         " and A.COD_PROCESSO = P.AUT_"
         " left join TCFG_ANEXOS C on C.COD_EMPRESA = A.COD_EMPRESA"
         " where P.CODIGO = :PROCESSO and A.CODIGO = :CODIGO" +
         d.Limit(1);
}

std::string SqlDesenho(const data::SqlDialect& d) {
  return "select " + d.Top(1) +
         "coalesce(C.USAR_FTP, 0) as USAR_FTP, D.* from TOS_AUX_DESENHOS D"
         " left join TCFG_ANEXOS C on C.COD_EMPRESA = D.COD_EMPRESA"
         " where D.COD_EMPRESA = :COD_EMPRESA and D.COD_OS = :COD_OS and D.COD_OS_AUX = :COD_OS_AUX"
         " and D.CODIGO = :CODIGO" +
         d.Limit(1);
}

// In TOS_AUX the sub-order's number is CODIGO itself, so callers bind the sub-order there. colunas
// is pasted into the statement and must stay a literal, never request text.
std::string SqlCroqui(const data::SqlDialect& d, const char* colunas) {
  return "select " + d.Top(1) + colunas +
         " from TOS_AUX where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and CODIGO = :CODIGO" + d.Limit(1);
}

// A request value that must be an integer before it names anything.
int Inteiro(const std::string& texto, const char* campo) {
  const std::optional<int> v = TryStrToInt(Trim(texto));
  if (!v) throw std::runtime_error(std::string("TOS_AUX_ANEXOS: ") + campo + " não é um número: " + texto);
  return *v;
}

// Reads row 0, so the caller must have checked that the table is not empty.
std::string Texto(const MemTable& t, const char* coluna) { return t.Get(0, coluna).AsString(); }

// The row's key text: its key values joined by "_".
std::string ChaveDaLinha(const MemTable& t, std::initializer_list<const char*> colunas) {
  std::string chave;
  // The separator goes in only once there is text before it: 1, 20, 3 and 7 give "1_20_3_7". The
  // columns' order matters, because the key also finds the file in the store.
  for (const char* c : colunas) chave += (chave.empty() ? "" : "_") + std::to_string(t.Get(0, c).AsInteger());
  return chave;
}

// IsEmpty is tested first because row 0 may only be read when there is one.
bool CroquiVazio(const MemTable& t) { return t.IsEmpty() || t.Get(0, "CROQUI").AsString().empty(); }

}  // namespace

ThreadMensagemAnexo::ThreadMensagemAnexo(const HandlerContext& context)
    : AnexoBase(nullptr, context.conDefName, context.client, context.message) {}

void ThreadMensagemAnexo::JobExecute() {
  if (FMensagem.Tipo != kTipo) return;
  FBlocoErro = "ftp";
  // Runs before every action, also those that never use FTP, so a database error here stops any of
  // them.
  FUsarFtp = UsarFtp();
  if (FUsarFtp) CarregarConfiguracaoFtp();
  static constexpr Acao<ThreadMensagemAnexo> kAcoes[] = {
      {"TOS_AUX_ANEXOS", "TOS_AUX_ANEXOS", &ThreadMensagemAnexo::TosAuxAnexos},
      {"instrucao", "instrucao", &ThreadMensagemAnexo::Instrucao},
      {"desenho", "desenho", &ThreadMensagemAnexo::Desenho},
      {"croqui", "croqui", &ThreadMensagemAnexo::Croqui},
  };
  ExecutarAcoes(*this, kAcoes, "fim");
}

bool ThreadMensagemAnexo::UsarFtp() {
  const MemTable t = FConnection.Query(kSqlUsarFtp, {{"COD_EMPRESA", kEmpresaFtp}});
  // No row for the company counts as off, and so does a value other than 1.
  return !t.IsEmpty() && t.Get(0, "USAR_FTP").AsInteger() == 1;
}

void ThreadMensagemAnexo::CarregarConfiguracaoFtp() {
  FFTP.AplicaConfiguracao(FConnection.Query(kSqlConfiguracao, {{"COD_EMPRESA", kEmpresaFtp}}));
}

std::optional<std::string> ThreadMensagemAnexo::ArquivoDoFtp(VYN_Ftp& ftp, const std::string& pasta,
                                                             const std::string& nomeArquivo, const std::string& chave) {
  // Folder and name are joined as they are, and the result is deleted next. The caller must
  // therefore have set PastaTemporaria with its trailing "/" and passed the name through
  // NomeDeArquivoSimples.
  const std::string local = ftp.PastaTemporaria + nomeArquivo;
  std::error_code ec;
  std::filesystem::remove(local, ec);  // a leftover of that name
  // A file above the size cap is an expected outcome: it is logged and becomes nullopt, so the
  // caller can still reply. Other exceptions go on to the caller, but only after the connection is
  // closed.
  try {
    if (!ftp.Connected()) ftp.Conectar();
    ftp.BaixarArquivo(ftp.PastaTemporaria, pasta, chave, nomeArquivo, true, "");
  } catch (const ArquivoAcimaDoLimite& e) {
    ftp.Desconectar();
    RegisterLog::Log(std::string("[TThreadMensagemAnexo] ") + pasta + " " + chave + ": não enviado: " + e.what(),
                     LogColor::clYellow);
    return std::nullopt;
  } catch (...) {
    ftp.Desconectar();
    throw;
  }
  ftp.Desconectar();
  // The connection is already closed here, so reading a large file does not hold it open. The
  // local copy goes as soon as its bytes are in memory.
  std::optional<std::string> bytes = LerArquivo(local, "[TThreadMensagemAnexo] ");
  std::filesystem::remove(local, ec);
  return bytes;
}

std::string ThreadMensagemAnexo::BaixarAnexoFtp(VYN_Ftp& ftp, const std::string& pasta, const std::string& nomeArquivo,
                                                const std::string& chave) {
  MemTable t;
  // Added before the download, so that a file that did not arrive still gives a table with its
  // ANEXO column.
  t.AddColumn(Column{"ANEXO", FieldType::dtBlob});
  if (std::optional<std::string> bytes = ArquivoDoFtp(ftp, pasta, nomeArquivo, chave))
    t.AppendRow({Value::FromBytes(std::move(*bytes))});
  return VYNFDTransport::ConvertToString(t);
}

void ThreadMensagemAnexo::TosAuxAnexos() {
  // All four numbers are checked before the first query; one bad value throws and nothing is sent.
  const int empresa = Inteiro(FMensagem.Parametro1, "a empresa");
  const int os = Inteiro(FMensagem.Parametro2, "a OS");
  const int aux = Inteiro(FMensagem.Parametro3, "a sub-OS");
  const int codigo = Inteiro(FMensagem.Mensagem, "o código");
  // Built from the parsed numbers, not the request's text, so blanks around a number do not reach
  // the key: "1", " 20", "3" and "7" give "1_20_3_7".
  const std::string chave =
      std::to_string(empresa) + "_" + std::to_string(os) + "_" + std::to_string(aux) + "_" + std::to_string(codigo);
  const data::Params params{{"COD_EMPRESA", empresa}, {"COD_OS", os}, {"COD_OS_AUX", aux}, {"CODIGO", codigo}};
  // Stays empty only on the FTP route without a row. The column route serialises its query result
  // even when that has no rows.
  std::string texto;
  if (FUsarFtp) {
    const MemTable linha = FConnection.Query(std::string("select NOME_ARQUIVO") + kFiltroAnexo, params);
    if (!linha.IsEmpty()) {
      const std::string nome = Texto(linha, "NOME_ARQUIVO");
      FFTP.PastaTemporaria = Pasta();
      if (NomeDeArquivoSimples(nome)) {
        texto = BaixarAnexoFtp(FFTP, "TOS_AUX_ANEXOS", nome, chave);
      } else {
        // The reply has the same shape as for a file missing from the store: an empty table with
        // the ANEXO column.
        NaoChegou("TOS_AUX_ANEXOS", chave, "nome de arquivo inválido");
        MemTable t;
        t.AddColumn(Column{"ANEXO", FieldType::dtBlob});
        texto = VYNFDTransport::ConvertToString(t);
      }
    }
  } else {
    texto = VYNFDTransport::ConvertToString(FConnection.Query(std::string("select ANEXO") + kFiltroAnexo, params));
  }
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, "TOS_AUX_ANEXOS.result", "TOS_AUX_ANEXOS", chave, "", texto);
}

void ThreadMensagemAnexo::Instrucao() {
  // A code that is no number becomes -1 and is searched for as such; the usual reply for no row
  // then follows.
  const int codigo = StrToIntDef(FMensagem.Parametro2, -1);
  MemTable linha =
      FConnection.Query(SqlInstrucao(FConnection.Dialect()), {{"PROCESSO", FMensagem.Parametro1}, {"CODIGO", codigo}});
  if (linha.IsEmpty()) {
    Responder(FMensagem.IDOrigem, FMensagem.Tipo, "instrucao.result", FMensagem.Parametro1, FMensagem.Parametro2,
              "False", "");
    return;
  }
  std::string resultado;
  // The row's own company decides the route here, unlike in TosAuxAnexos, which follows FUsarFtp.
  if (linha.Get(0, "USAR_FTP").AsInteger() == 1) {
    // Starts as "False" and is cleared only after the bytes are in the row, so a bad name, a
    // missing file and an oversized one all report "False". The row is sent in each case, with
    // ANEXO as the query returned it.
    resultado = "False";
    const std::string chave = ChaveDaLinha(linha, {"COD_EMPRESA", "COD_OS", "COD_OS_AUX", "COD_PROCESSO", "CODIGO"});
    const std::string nome = Texto(linha, "NOME_ARQUIVO");
    if (!NomeDeArquivoSimples(nome)) {
      NaoChegou("TPRO_PRO_ANEXOS", chave, "nome de arquivo inválido");
    } else {
      FFTP.PastaTemporaria = Pasta();
      if (std::optional<std::string> bytes = ArquivoDoFtp(FFTP, "TPRO_PRO_ANEXOS", nome, chave)) {
        // Changes only the table in memory that is about to be serialised; the database row stays
        // as it is.
        PoeArquivo(linha, 0, std::move(*bytes));
        resultado.clear();
      }
    }
  }
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, "instrucao.result", FMensagem.Parametro1, FMensagem.Parametro2,
            resultado, VYNFDTransport::ConvertToString(linha));
}

void ThreadMensagemAnexo::Desenho() {
  Progresso("DESENHO  - INICIO");
  const int empresa = Numero(FMensagem.Parametro1);
  const int os = Numero(FMensagem.Parametro2);
  const int aux = Numero(FMensagem.Parametro3);
  const int codigo = Numero(FMensagem.Mensagem);
  Progresso("DESENHO  - Leu parametros || COD_EMPRESA: " + std::to_string(empresa) + " COD_OS: " +
            std::to_string(os) + " COD_OS_AUX: " + std::to_string(aux) + " CODIGO: " + std::to_string(codigo));
  const ProtMsg& m = FMensagem;
  // The company is not tested: it goes into the query as read, and a wrong one shows up as no row.
  if (os == -1 || aux == -1 || codigo == -1) {
    Progresso("DESENHO  - Faltando dados sobre o desenho");
    Responder(m.IDOrigem, m.Tipo, "desenho.result", m.Parametro1, m.Parametro2, m.Parametro3, "False");
    return;
  }
  try {
    MemTable linha = FConnection.Query(SqlDesenho(FConnection.Dialect()),
                                       {{"COD_EMPRESA", empresa}, {"COD_OS", os}, {"COD_OS_AUX", aux}, {"CODIGO", codigo}});
    Progresso("DESENHO  - Carregou dados...");
    if (linha.IsEmpty()) {
      Progresso("DESENHO  - Sem dados...");
      Responder(m.IDOrigem, m.Tipo, "desenho.result", m.Parametro2, m.Parametro3, m.Mensagem, "False");
    } else {
      Progresso("DESENHO  - processando dados...");
      // When the file does not arrive, DesenhoDoFtp returns with the row unchanged and the row is
      // still sent, without the "False" that Instrucao gives.
      if (linha.Get(0, "USAR_FTP").AsInteger() == 1) DesenhoDoFtp(linha);
      Progresso("DESENHO  - Iniciando serialização");
      const std::string texto = VYNFDTransport::ConvertToString(linha);
      Progresso("DESENHO  - Query serializada");
      Responder(m.IDOrigem, m.Tipo, "desenho.result", m.Parametro2, m.Parametro3, m.Mensagem, texto);
      Progresso("DESENHO  - Enviada a resposta");
    }
    Progresso("DESENHO  - Finalmente limpando a query");
  } catch (...) {
    // The same text as on the normal way out, so progress ends alike on both. The connection is
    // closed here because an exception from the download skips DesenhoDoFtp's own disconnect;
    // rethrowing then ends the request without a reply.
    Progresso("DESENHO  - Finalmente limpando a query");
    if (FFTP.Connected()) {
      Progresso("DESENHO  - Disconectando FTP...");
      FFTP.Desconectar();
    }
    throw;
  }
}

void ThreadMensagemAnexo::DesenhoDoFtp(MemTable& linha) {
  Progresso("DESENHO  - Iniciando leitura do FTP...");
  const std::string chave = ChaveDaLinha(linha, {"COD_EMPRESA", "COD_OS", "COD_OS_AUX", "CODIGO"});
  const std::string nome = Texto(linha, "NOME_ARQUIVO");
  Progresso("DESENHO  - Mapeado informações do arquivo...");
  if (!NomeDeArquivoSimples(nome)) {
    NaoChegou("TOS_AUX_DESENHOS", chave, "nome de arquivo inválido");
    return;
  }
  FFTP.PastaTemporaria = Pasta();
  const std::string local = Pasta() + nome;
  std::error_code ec;
  // Whether a file can be read at this path is the only sign of success further down, so an old
  // file of that name must go first.
  std::filesystem::remove(local, ec);
  Progresso("DESENHO  - Excluiu arquivo existente...");
  if (!FFTP.Connected()) {
    Progresso("DESENHO  - Conecatando FTP...");
    // A failed connection is only reported; the download is tried all the same, and an exception
    // from it reaches Desenho's catch.
    try {
      FFTP.Conectar();
    } catch (const std::exception& e) {
      Progresso(std::string("DESENHO  - EXCEPT Conecatando FTP: ") + e.what());
    }
  }
  Progresso("DESENHO  - Baixando arquivo do FTP...");
  try {
    FFTP.BaixarArquivo(Pasta(), "TOS_AUX_DESENHOS", chave, nome, true, "");
  } catch (const ArquivoAcimaDoLimite& e) {
    // Does not return, so that the disconnect below still runs.
    NaoChegou("TOS_AUX_DESENHOS", chave, e.what());
  }
  Progresso("DESENHO  - Arquivo baixado do FTP...");
  if (FFTP.Connected()) {
    Progresso("DESENHO  - Disconectando FTP...");
    FFTP.Desconectar();
  }
  if (std::optional<std::string> bytes = Carregar(local)) {
    Progresso("DESENHO  - Encontrou arquivo...");
    PoeArquivo(linha, 0, std::move(*bytes));
    Progresso("DESENHO  - Carregou arquivo no query que será serializado...");
    std::filesystem::remove(local, ec);
    Progresso("DESENHO  - Excluiu arquivo fisico...");
  }
}

void ThreadMensagemAnexo::Croqui() {
  const ProtMsg& m = FMensagem;
  const int empresa = Numero(m.Parametro1);
  const int os = Numero(m.Parametro2);
  const int aux = Numero(m.Parametro3);
  if (os == -1 || aux == -1) {
    Responder(m.IDOrigem, m.Tipo, "croqui.result", m.Parametro1, m.Parametro2, m.Parametro3, "False");
    return;
  }
  const data::SqlDialect& d = FConnection.Dialect();
  const char* kColunas = "COD_EMPRESA, COD_OS, CODIGO as COD_OS_AUX, CROQUI";
  MemTable t = FConnection.Query(SqlCroqui(d, kColunas), {{"COD_EMPRESA", empresa}, {"COD_OS", os}, {"CODIGO", aux}});
  // Follows one step only: if order 20, sub-order 3 has no sketch and names 15 and 2 as its
  // origin, the row of 15 and 2 is read and sent, whether or not it has one.
  if (CroquiVazio(t)) {
    // The sub-order this one was copied from.
    const MemTable origem = FConnection.Query(SqlCroqui(d, "COD_OS_ORIG, COD_OS_AUX_ORIG"),
                                              {{"COD_EMPRESA", empresa}, {"COD_OS", os}, {"CODIGO", aux}});
    // Without a row the keys stay null; SQL's "=" matches nothing against null, so the last query
    // gives an empty table and the reply still goes out.
    const Value osOrigem = origem.IsEmpty() ? Value() : origem.Get(0, "COD_OS_ORIG");
    const Value auxOrigem = origem.IsEmpty() ? Value() : origem.Get(0, "COD_OS_AUX_ORIG");
    // The company stays the request's. The row sent carries the origin's order and sub-order,
    // while the reply's parameters keep the requested ones.
    t = FConnection.Query(SqlCroqui(d, kColunas), {{"COD_EMPRESA", empresa}, {"COD_OS", osOrigem}, {"CODIGO", auxOrigem}});
  }
  Responder(m.IDOrigem, m.Tipo, "croqui.result", m.Parametro1, m.Parametro2, m.Parametro3,
            VYNFDTransport::ConvertToString(t));
}

}  // namespace vyn::attachments
