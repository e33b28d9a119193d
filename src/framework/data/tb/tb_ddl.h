#pragma once
// Makes a database match the data dictionary for a dataset wrapper: tables
// created, re-created and brought up to date, primary keys and secondary
// indexes (SINDSEC/SINDSECA), the references that block a delete, a bulk
// copy, and the file utilities of the older file-based tables. Nothing in
// the server calls it; scripts and host applications do.
//
// DDL runs on the connection given (`Conexcao`); catalogue and dictionary
// reads on the table's own connection. Every statement goes through
// ExecuteDirect, so a failure is logged, and raised only when the
// connection's ExibeMsgErroExecuteDirect is set. AtualizaTabela's
// alterations and ReCriaTabela's drop and create run in one transaction:
// a failure leaves the table as it was.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/dataset/dataset.h"
#include "framework/data/facade/juv_connection.h"

namespace vyn::data {

class TTB;

// Who looks for a top-level window: a desktop host sets it; null, or an
// answer of nullopt (no windows to look at), leaves the check unavailable.
using ProcuraJanela = std::function<std::optional<bool>(std::string_view classe, std::string_view janela)>;
void SetProcuraJanela(ProcuraJanela procura);

class TTBDDL {
 public:
  explicit TTBDDL(TTB& tb) : tb_(tb) {}

  // The type clause for the table's database kind (the framework's kind
  // without a connection).
  std::string Campo(std::string_view campo, int obrigatorio, std::string_view tamanho = {},
                    std::string_view padrao = {}, std::string_view calculo = {}) const;

  // Always False. The script is also written to "erroCria.sql" in the
  // current folder. Throws "SAtrib da tabela " + name + " não existe!".
  bool CriaTabela(TJUVConnection& conexcao, std::string_view nomeTabela, bool backup = false);
  void ReCriaTabela(TJUVConnection& conexcao, std::string_view nomeTabela);
  // Always False; throws for a table SATRIB does not describe.
  bool AtualizaTabela(TJUVConnection& conexcao, std::string_view tabela);
  // From the catalogue, read afresh.
  bool ExisteTabela(TJUVConnection& conexcao, std::string_view tabela);

  bool CriaIndicePrimario(TJUVConnection& conexcao, std::string_view tabela, std::string& pMsgErro);
  bool ExisteIndicePrimario(TJUVConnection& xConnection, std::string_view tabela);
  // The error texts, "\r\n"-separated; empty when all went well.
  std::string CriaIndiceSecundarios(TJUVConnection& conexcao, std::string_view tabela);
  void ApagaInidices(TJUVConnection& conexcao, std::string_view tabela, bool apagarIndicePrimario = true);
  void ApagaIndices() {}
  bool verificaIndice(std::string_view tabela, std::string_view nomeIndice);
  std::string DropIndexInstrucao(std::string_view tabela, std::string_view indice) const;
  std::string SQLApagaConstraint(std::string_view pTabela, std::string_view pCampo);
  std::string SQLApagaIndice(std::string_view pTabela, std::string_view pCampo);

  // True when another table's record still references the current one;
  // XMensagem lists those tables, one a line.
  bool TemRestricaoIntegridade(std::string& xMensagem, bool xSincronizado);
  // Appends every row of `banco` to the table, sending each.
  void AtualizaBanco(DataSet& banco);

  // ---- file utilities of file-based tables ----
  std::string XPathAlias;
  void AchaPathAlias();
  void CriaBackupTabela();
  // `masc` is a bare file pattern ("*.DBF"), matched inside XPathAlias only.
  void ApagaArquivos(std::string_view masc);
  bool verificatmp() const;
  void CriaArquivo() {}
  bool VerificaTabelaExiste() { return false; }
  std::string PegaSysDir();
  // Whether a top-level window of that class and caption exists (an empty
  // text matches any), asked of the desktop host; without one (the server,
  // scripts) throws "not available on this platform".
  static bool ExisteJanela(std::string_view classe, std::string_view janela);

 private:
  TJUVConnection& Propria(TJUVConnection* alternativa = nullptr) const;
  std::string Script(TJUVConnection& conexcao, const std::string& nome, bool backup);
  void Executa(TJUVConnection& conexcao, const std::string& sql);
  bool EmUmaTransacao(TJUVConnection& conexcao, const std::function<void()>& passos);
  std::string CondicaoChave(bool xSincronizado, Params& params) const;

  TTB& tb_;
  std::string ultimo_;  // the statement under way, for the log line
};

}  // namespace vyn::data
