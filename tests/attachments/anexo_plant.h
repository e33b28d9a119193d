/*
 * Sets up and takes down the surroundings of the attachment tests. Preparar runs before anything
 * else and Desfazer at the end; between them TMPDIR, the attachment configuration and the log
 * settings, all process-wide, belong to the test. Anexo builds a request from the terminal,
 * Respostas collects what came back to it, and PastasDePedido and LogSpy show what a request left
 * on disk or logged.
 */
#pragma once
// A plant for the attachment handlers: the handler plant of the other
// handler tests with the attachment tables and one order (500, sub-orders 1
// to 3, process 1001), a private pure-ftpd, a temporary folder of the test's
// own (TMPDIR), and the process-log lines kept for inspection.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "attachments/configuracao_anexos.h"
#include "attachments/pasta_pedido.h"
#include "core/register_log.h"
#include "framework/util/zip_builder.h"
#include "support/handler_plant.h"
#include "support/pure_ftpd_server.h"

namespace vyn::test {

// Handlers may log from several threads at once, so each access to lines_ takes m_.
class LogSpy : public LogMirror {
 public:
  void Show(const std::string& line, LogColor) override {
    std::lock_guard l(m_);
    lines_.push_back(line);
  }
  // The part must lie within one logged line; text spread over two Show calls is not found.
  bool Has(const std::string& part) {
    std::lock_guard l(m_);
    for (const std::string& line : lines_)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  std::string All() {
    std::lock_guard l(m_);
    std::string out;
    for (const std::string& line : lines_) out += line + "\n";
    return out;
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

// A file's bytes as a zip archive holding it under `nome`.
inline std::string Zipado(const std::string& nome, const std::string& bytes) {
  // The process ID keeps parallel test processes apart; calls within one process must follow one
  // another.
  const std::string tmp = std::filesystem::temp_directory_path() / ("vyn_zipado_" + std::to_string(getpid()));
  WriteZip(tmp, {{nome, bytes}});
  std::ifstream in(tmp, std::ios::binary);
  std::string out(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(tmp);
  return out;
}

class AnexoPlant : public HandlerPlant {
 protected:
  static constexpr const char* kTerminal = "VYNCONNECT_ANEXO1";

  explicit AnexoPlant(std::string nome) : HandlerPlant(std::move(nome)) {}

  void Preparar() {
    tmp_ = std::filesystem::temp_directory_path() / ("vyn_" + nome_ + "_tmp_" + std::to_string(getpid()));
    // A folder left by an earlier process with the same ID would upset the counts.
    std::filesystem::remove_all(tmp_);
    std::filesystem::create_directories(tmp_);
    // tinhaTmp_ tells a variable that was set from one that was not: Desfazer restores the first
    // and removes the second.
    if (const char* v = std::getenv("TMPDIR")) tmpAntes_ = v, tinhaTmp_ = true;
    // temp_directory_path follows TMPDIR, so from here on temporary files land in tmp_, which was
    // itself derived from the old value.
    setenv("TMPDIR", tmp_.c_str(), 1);
    attachments::Configurar({});
    RegisterLog::SetProperties(log_, "", "VYNConnectServer", 30);
    CriarPlanta();
    // Sub-order 1 has a sketch, 2 has none but names 500/1 as its origin, and 3 has an empty one
    // and no origin.
    for (const char* sql : {
             "insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, CROQUI, COD_OS_ORIG, COD_OS_AUX_ORIG) values "
             "(1, 500, 1, 'croqui-1'::bytea, null, null), (1, 500, 2, null, 500, 1), (1, 500, 3, ''::bytea, null, null)",
             "insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, AUT_) values (1, '1001', 500, 1, 11)",
         })
      conn_.Execute(sql);
    Definir(alias_);
    // The fixed day ends up in the error file's name, as _20240301.txt.
    PastaDeErros(EncodeDateTime(2024, 3, 1, 10, 0, 0, 0));
    Conectar({kTerminal});
  }
  // Encerrar comes first, while the test's settings still hold, and the folder goes last.
  void Desfazer() {
    Encerrar();
    RegisterLog::SetProperties(nullptr, "", "VYNConnectServer", 30);
    attachments::Configurar({});
    if (tinhaTmp_)
      setenv("TMPDIR", tmpAntes_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    std::filesystem::remove_all(tmp_);
  }

  // Company 1's storage settings: the test's FTP server, or the database.
  void UsarFtp(bool ftp, int empresa = 1) {
    // Deleted first, so that a test can switch one company back and forth.
    conn_.Execute("delete from TCFG_ANEXOS where COD_EMPRESA = :E", {{"E", empresa}});
    conn_.Execute(
        "insert into TCFG_ANEXOS (COD_EMPRESA, USAR_FTP, HOST, HOST_USER, PASS, PORTA, PASSIVO) values "
        "(:E, :USAR, '127.0.0.1', :U, :P, :PORTA, 1)",
        {{"E", empresa}, {"USAR", ftp ? 1 : 0}, {"U", ftp_.User()}, {"P", ftp_.Password()}, {"PORTA", ftp_.Port()}});
  }

  // Folders of requests still in the temporary folder.
  int PastasDePedido() const {
    int n = 0;
    // rfind from position 0 tests the start of the name only, so other files in tmp_ do not count.
    for (const auto& e : std::filesystem::directory_iterator(tmp_))
      if (e.path().filename().string().rfind(attachments::PastaPedido::kPrefixo, 0) == 0) ++n;
    return n;
  }

  ProtMsg Anexo(const std::string& acao, const std::string& p1, const std::string& p2, const std::string& p3,
                const std::string& mensagem) const {
    ProtMsg m = Pedido(kTerminal, "anexo", acao);
    m.Parametro1 = p1;
    m.Parametro2 = p2;
    m.Parametro3 = p3;
    m.Mensagem = mensagem;
    return m;
  }
  // What reached the terminal since the last call.
  std::vector<ProtMsg> Respostas() {
    std::vector<ProtMsg> r = Para(Enviadas(kTerminal), kTerminal);
    spy_.Clear();
    return r;
  }

  PureFtpdServer ftp_;
  std::filesystem::path tmp_;
  std::shared_ptr<LogSpy> log_ = std::make_shared<LogSpy>();

 private:
  std::string tmpAntes_;
  bool tinhaTmp_ = false;
};

}  // namespace vyn::test
