#pragma once
// The FTP file store: the files of database rows kept on an FTP server, one
// folder per table in the server's root and one zip archive per file, named
// after the row's key: key 1_20_3_7 and file peca.pdf give
// /TABELA/1_20_3_7-peca.pdf.zip holding peca.pdf.
//
// On libcurl: one control connection kept from Conectar to Desconectar,
// binary transfers, passive (EPSV, then PASV) when Passive, else active
// (EPRT, then PORT). The password goes to libcurl alone, never into a URL,
// an error text or a log line. Connect and stall time-outs and the size cap
// come from the attachment settings. Its status texts and information boxes
// go to the framework's windows (framework/util/notifier.h), which in the
// server become log lines and never wait for a click.
//
// An instance belongs to one thread; AbortTransfer may be set from any.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "framework/data/connection/connection.h"

namespace vyn::attachments {

// Where CarregaConfiguracoes reads the TCFG_ANEXOS row: a connection and the
// company whose row it is. The data layer serves it now (ConexaoEmpresa);
// the framework's dataset classes will when they exist.
class TabelaEmpresa {
 public:
  virtual ~TabelaEmpresa() = default;
  virtual data::Connection& Conexao() = 0;
  virtual int Codigo() = 0;
};

class ConexaoEmpresa : public TabelaEmpresa {
 public:
  ConexaoEmpresa(data::Connection& conexao, int codigo) : conexao_(conexao), codigo_(codigo) {}
  data::Connection& Conexao() override { return conexao_; }
  int Codigo() override { return codigo_; }

 private:
  data::Connection& conexao_;
  int codigo_;
};

// The FTP proxy of the settings row: loaded, not used (no proxy type is set).
struct ProxyFtp {
  std::string Host, UserName, Password;
  int Port = 0;
};

// A download refused for its size: the archive is larger than the cap.
// Trying again would not help, so it ends the attempts at once.
class ArquivoAcimaDoLimite : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class VYN_Ftp {
 public:
  // Takes the size cap and the time-outs of the attachment settings.
  VYN_Ftp();
  ~VYN_Ftp();
  VYN_Ftp(const VYN_Ftp&) = delete;
  VYN_Ftp& operator=(const VYN_Ftp&) = delete;

  // The server.
  std::string Host, Username, Password;
  int Port = 21;
  bool Passive = false;
  ProxyFtp ProxySettings;
  TabelaEmpresa* FTabelaEmpresa = nullptr;  // may be none

  // Transfer state, as the progress events keep it.
  std::atomic<bool> AbortTransfer{false};  // abort the running transfer at its next progress event
  bool TransferrignData = false;
  uint32_t BytesToTransfer = 0;
  TDateTime STime = 0;
  int xTentativas = 0;
  int64_t XTotalTranferencia = 0;
  std::string xMsgErro;

  // Ours: where downloads land and upload archives are made (the temporary
  // folder when empty), the largest file accepted, and the time-outs.
  std::string PastaTemporaria;
  uint64_t MaxArquivoBytes = 0;
  std::chrono::milliseconds TempoConexao{0};
  std::chrono::milliseconds TempoParado{0};
  // This store's transfer speed in KB/s (each store has its own).
  double Velocidade() const { return velocidade_; }

  bool Connected() const { return curl_ != nullptr; }

  // Reads the TCFG_ANEXOS row of FTabelaEmpresa's company, else company 1
  // with the framework's query on its default connection
  // (data::XConexaoPadrao, which nothing in the server assigns: then a
  // std::runtime_error). Database errors reach the caller.
  void CarregaConfiguracoes();
  // Host, user, password, port, passive mode and the proxy from a row of
  // TCFG_ANEXOS (no row: all empty).
  void AplicaConfiguracao(const MemTable& linha);

  // False when already connected. Up to 5 attempts; after the fifth failure
  // throws "Erro ao tentar conectar ao FTP: " + the last error.
  bool Conectar();
  // True when it was connected.
  bool Desconectar();
  bool CriarDiretorio(const std::string& pNomeTabela);
  bool AlterarDiretorio(const std::string& pNomeDaPasta);
  bool SubirArquivo(const std::string& pLocalDoArquivo, const std::string& pNomeTabela,
                    const std::string& pIndicePrimario, bool pCompactar);
  // Throws "Erro ao baixar arquivo do FTP: " + the last error after 5
  // failed attempts (ArquivoAcimaDoLimite at once for an archive above the
  // cap). The archive stays in the temporary folder.
  bool BaixarArquivo(const std::string& pLocalParaSalvarArquivo, const std::string& pNomeTabela,
                     const std::string& pIndicePrimario, const std::string& pArquivoOrigem, bool pDescompactar,
                     const std::string& pArquivoDestino);
  bool ApagarArquivo(const std::string& pNomeTabela, const std::string& pIndicePrimario, const std::string& pArquivo);
  bool CopiarArquivo(const std::string& pArquivo, const std::string& nomeTabelaOrigem,
                     const std::string& pIndicePrimarioOrigem, const std::string& nomeTabelaDestino,
                     const std::string& pIndicePrimarioDestino);
  // Whether the current folder's MLSD listing names it as a whole part of a
  // line (split at ";" and blanks), case-sensitively.
  bool ExistsDir(const std::string& pNomeDiretorio);
  // Whether the table folder holds pArquivo + ".zip" among more than one
  // entry ("." and ".." are no entries).
  bool Procurar(const std::string& pArquivo, const std::string& pNomeTabela);

  // The key with ";" and "," turned into "_", and a "-" appended.
  static std::string PrefixoChave(const std::string& chave);

  // The library's operations the store is built on; they throw on failure.
  void Connect();
  void Disconnect();
  void ChangeDir(const std::string& pasta);  // "/" or a folder of the current one
  const std::string& CurrentDir() const { return pastaAtual_; }
  std::string List(bool nomesApenas);        // MLSD, or the name listing
  void Get(const std::string& remoto, const std::string& local);
  void Put(const std::string& local, const std::string& remoto);
  void MakeDir(const std::string& nome);
  void Delete(const std::string& nome);

 private:
  struct Transferencia;
  friend struct Transferencia;

  std::string Pasta() const;
  bool DescompactarArquivoBaixado(const std::string& arquivo, const std::string& pasta, const std::string& novoNome);
  void CompactarParaEnvio(const std::string& arquivo, const std::string& arquivoZip);
  bool EnviarArquivo(const std::string& arquivoZip);
  bool TentaBaixar(const std::string& local, const std::string& tabela, const std::string& indice,
                   const std::string& origem, bool descompactar, const std::string& destino);

  void Prepara(const std::string& url);
  int Roda();
  void Executa(const std::string& oQue);
  std::string Url(const std::string& nome) const;

  void FtpWorkBegin(bool download, int64_t total);
  void FtpWork(bool download, int64_t bytes);
  void FtpWorkEnd();
  int Progresso(bool download, int64_t total, int64_t agora);

  void* curl_ = nullptr;   // the transfer handle
  void* multi_ = nullptr;  // holds the kept connection
  std::string pastaAtual_ = "/";
  bool epsv_ = true;
  int ultimoCodigo_ = 0;  // libcurl's result of the last operation
  double velocidade_ = 0;
  std::chrono::steady_clock::time_point inicio_{};
  bool emTransferencia_ = false;
  int64_t ultimoBytes_ = -1;
  char erro_[256] = {};
};

}  // namespace vyn::attachments
