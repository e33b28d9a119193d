#pragma once
// A private SMTP server for tests (aiosmtpd, tests/support/aiosmtpd_server.py)
// on a free loopback port: one account, STARTTLS offered and required before
// AUTH, or implicit TLS; its certificate, for "localhost" only, signed by a
// private CA that openssl makes at start. Every message accepted is written
// to a folder, parsed back into a JSON summary. Only the process it started
// is stopped, by its pid.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyn::test {

class SmtpServer {
 public:
  enum class Tls { StartTls, Implicit };

  explicit SmtpServer(Tls tls);  // starts; waits until the port accepts connections
  ~SmtpServer();                 // stops and removes its folder
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  int Port() const { return port_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  // The private CA's certificate (PEM), to trust the server.
  const std::string& CaFile() const { return caFile_; }

  // Waits (bounded) until `count` messages have arrived; their summaries in
  // order: mail_from, rcpt_tos, login (null without AUTH), headers, parts
  // (each with content_type, charset, transfer_encoding, content_id,
  // disposition, filename, type_param and payload_base64).
  std::vector<nlohmann::json> WaitMessages(size_t count) const;
  // Messages received so far (no wait).
  size_t MessageCount() const;
  // The raw bytes of message n (1-based).
  std::string RawMessage(size_t n) const;

  void Stop();    // SIGTERM, SIGKILL after a bound
  void Pause();   // SIGSTOP: connections are accepted by the kernel, nothing is answered
  void Resume();  // SIGCONT

 private:
  void MakeCertificates();

  Tls tls_;
  std::string dir_, mailDir_, caFile_, certFile_, keyFile_;
  std::string user_ = "vyn@empresa.test";
  std::string password_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace vyn::test
