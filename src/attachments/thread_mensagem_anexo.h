#pragma once
// Handler of "anexo" on ordinary plant databases: files of a sub-order's
// attachments, a process's work instructions, a sub-order's drawings and
// its sketch, from their binary column or, when company 1's TCFG_ANEXOS says
// USAR_FTP = 1, from the plant's FTP store (with company 1's settings).
//
//   "TOS_AUX_ANEXOS"  P1 company, P2 order, P3 sub-order, Mensagem code (all
//       integers, else the request fails without reply): "TOS_AUX_ANEXOS.result"
//       with P1 "TOS_AUX_ANEXOS", P2 the key text, Mensagem the ANEXO table
//       (FTP route: its one-row or empty table; no row: empty Mensagem).
//   "instrucao"  P1 process code, P2 instruction code: "instrucao.result"
//       with P1, P2, P3 "" (or "False" when no row, or the FTP file did not
//       arrive) and the row with USAR_FTP and its file in ANEXO.
//   "desenho"  P1 company, P2 order, P3 sub-order, Mensagem code:
//       "desenho.result" with "False" (missing numbers: the request's P1 to
//       P3; no row: order, sub-order, code) or the row; each step's text
//       ("DESENHO  - ...") goes to Progresso.
//   "croqui"  P1 company, P2 order, P3 sub-order: "croqui.result" with P1
//       to P3 and the sketch row (COD_EMPRESA, COD_OS, COD_OS_AUX, CROQUI),
//       that of the origin sub-order when it has no sketch; "False" when the
//       order or sub-order is no number.
// Another Tipo or Acao gets no reply. A failed download, a database error
// and a failed "desenho" end the request without reply, in the handler's
// error file. Each request works in a private folder removed at its end; a
// stored file name that is not a bare name, or a file above the size cap,
// counts as a file that did not arrive (log line).
#include <string>

#include "attachments/anexo_base.h"
#include "attachments/vyn_ftp.h"

namespace vyn::attachments {

class ThreadMensagemAnexo : public AnexoBase {
 public:
  explicit ThreadMensagemAnexo(const HandlerContext& context);
  std::string ClassName() const override { return "TThreadMensagemAnexo"; }

  // The file pasta/<key prefix><nome>.zip of the FTP store unpacked into the
  // store's temporary folder and read: the dataset text of a table with one
  // binary column ANEXO, one row when the file arrived, none otherwise. The
  // store is disconnected at the end, also when the download throws.
  static std::string BaixarAnexoFtp(VYN_Ftp& ftp, const std::string& pasta, const std::string& nomeArquivo,
                                    const std::string& chave);
  // The same file's bytes when it arrived within the size cap.
  static std::optional<std::string> ArquivoDoFtp(VYN_Ftp& ftp, const std::string& pasta, const std::string& nomeArquivo,
                                                 const std::string& chave);

 protected:
  void JobExecute() override;

 private:
  bool UsarFtp();
  void CarregarConfiguracaoFtp();

  void TosAuxAnexos();
  void Instrucao();
  void Desenho();
  void DesenhoDoFtp(MemTable& linha);
  void Croqui();

  VYN_Ftp FFTP;
  bool FUsarFtp = false;
};

}  // namespace vyn::attachments
