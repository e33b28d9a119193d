#pragma once
// Handler of "anexo" on factory plant databases: the rows hold a file
// reference (a GUID text in ANEXO) and each file is fetched from the factory
// server ("TSMSistema.DownloadAnexoServico") into the request's private
// folder, then travels in ANEXO in place of the reference. The server's
// address and port come from TINI "ANEXO"/"ENDERECO" and "PORTA" (211) of
// the default database, read for each request on the handler's thread.
// Numbers are P1 company, P2 order, P3 sub-order and Mensagem code, trimmed,
// −1 when not integers; P5 is the user key.
//
//   "TOS_AUX_ANEXOS"  the row with its file (or none): "TOS_AUX_ANEXOS.result"
//       P1 "TOS_AUX_ANEXOS", P2 the key text.
//   "anexo.WebConnect" / "instrucao.WebConnect" / "desenho.WebConnect"  the
//       sub-order's attachments marked for terminals / the instructions of
//       process `code` / the drawings: "anexo.result" / "instrucao.result" /
//       "desenho.result" with the files that arrived (ANEXO, NOME_ARQUIVO,
//       and for attachments DESCRICAO and the key columns).
//   "instrucao"  P1 process, P2 code: "instrucao.result" with the row and its
//       file, or P3 "False".
//   "desenho"  "desenho.result" with the row and its file, or "False".
//   "croqui"  "croqui.result" with the sketch row (no origin fallback).
// "False" replies: missing numbers carry the request's P1 to P3; no row, a
// file that did not arrive ("instrucao", "desenho") or an error carry P2, P3
// and Mensagem. "TOS_AUX_ANEXOS" and "croqui" end an error without reply, in
// the error file. A reference that is not a GUID, a file name that is not a
// bare name or a file above the size cap does not arrive (log line); the
// password is derived for each fetch and never logged.
#include <memory>
#include <string>

#include "attachments/anexo_base.h"
#include "attachments/factory_file_source.h"

namespace vyn::attachments {

class ThreadMensagemFactoryAnexo : public AnexoBase {
 public:
  // Without a source, the HTTP server-method form.
  explicit ThreadMensagemFactoryAnexo(const HandlerContext& context, std::shared_ptr<FactoryFileSource> source = {});
  std::string ClassName() const override { return "TThreadMensagemFactoryAnexo"; }

  // Where the handler reads the factory server's address: the default
  // database's definition.
  static constexpr const char* kDefinicaoPadrao = "DBDatabases";

 protected:
  void JobExecute() override;

 private:
  bool LerServidorFabrica();
  // The local path of the file, empty when it did not arrive; its folder is
  // removed when it did not.
  std::string BaixarArquivoFactory(const std::string& tabela, const std::string& referencia, const std::string& nome);
  // The row's file in ANEXO when it arrived; false otherwise.
  bool TrocaReferencia(MemTable& linhas, size_t linha, const std::string& tabela);

  void TosAuxAnexos();
  void AnexoWebConnect();
  void InstrucaoWebConnect();
  void DesenhoWebConnect();
  void Lista(const std::string& acaoResposta, const std::string& sql, const std::string& tabela, bool anexos,
             const std::string& p1, const std::string& p2, const std::string& p3);
  void Instrucao();
  void Desenho();
  void Croqui();
  void Falso(const std::string& acao, bool faltaNumero);

  std::shared_ptr<FactoryFileSource> source_;
  std::string FFacServer;
  int FFacPort = 211;
  int empresa_ = -1, os_ = -1, aux_ = -1, codigo_ = -1;
};

}  // namespace vyn::attachments
