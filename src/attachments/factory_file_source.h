#pragma once
// The factory server's file fetch as the handler sees it: a server-method
// call on a connection described by its parameters, whatever the transport.
// FcSQLConnection and FcServerMethod keep the shape of the suite's client
// components (seven connection parameters; a method name, its input
// parameters and the "ReturnParameter"); a FactoryFileSource carries the
// call. The HTTP form lives in factory_http_source.h; another transport is
// another source beside it.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/vyn_json.h"

namespace vyn::attachments {

using FcParams = std::vector<std::pair<std::string, std::string>>;

class FactoryFileSource {
 public:
  virtual ~FactoryFileSource() = default;
  // Runs `metodo` ("Class.Method") with the connection's parameters and the
  // method's input parameters, in order; the method's return value, nullopt
  // when it returned none. Throws std::runtime_error when the server cannot
  // be reached, refuses the call, stalls or answers malformed. The
  // parameters hold the password: no error text may carry them.
  virtual std::optional<VYNJSon::Json> Call(const std::map<std::string, std::string>& conexao,
                                            const std::string& metodo, const FcParams& parametros) = 0;
};

// The connection component: no login prompt, not kept open; each call opens
// and closes its own.
class FcSQLConnection {
 public:
  explicit FcSQLConnection(std::shared_ptr<FactoryFileSource> source) : source_(std::move(source)) {}
  // "HostName", "Port", "CommunicationProtocol", "UsuarioChave",
  // "UsuarioLogin", "UsuarioSenha", "Versao".
  std::map<std::string, std::string> Params;
  bool LoginPrompt = false;
  bool KeepConnection = false;
  FactoryFileSource& Source() const { return *source_; }

 private:
  std::shared_ptr<FactoryFileSource> source_;
};

class FcServerMethod {
 public:
  explicit FcServerMethod(FcSQLConnection& conexao) : conexao_(conexao) {}
  std::string ServerMethodName;
  FcParams Params;

  // Calls the method; its return value becomes the "ReturnParameter".
  void ExecuteMethod() { retorno_ = conexao_.Source().Call(conexao_.Params, ServerMethodName, Params); }

  // The return value; null when absent.
  const VYNJSon::Json* GetReturnParam() const { return retorno_ ? &*retorno_ : nullptr; }
  std::optional<VYNJSon::Json> GetReturnParamAsJSonArray() const { return Como(&VYNJSon::Json::is_array); }
  std::optional<VYNJSon::Json> GetReturnParamAsJSonObject() const { return Como(&VYNJSon::Json::is_object); }
  int GetReturnParamAsInteger() const {
    return retorno_ && retorno_->is_number_integer() ? retorno_->get<int>() : -1;
  }
  std::string GetReturnParamAsString() const {
    return retorno_ && retorno_->is_string() ? retorno_->get<std::string>() : std::string();
  }
  bool GetReturnParamAsBoolean() const { return retorno_ && retorno_->is_boolean() && retorno_->get<bool>(); }

 private:
  std::optional<VYNJSon::Json> Como(bool (VYNJSon::Json::*tipo)() const noexcept) const {
    if (retorno_ && ((*retorno_).*tipo)()) return retorno_;
    return std::nullopt;
  }
  FcSQLConnection& conexao_;
  std::optional<VYNJSon::Json> retorno_;
};

}  // namespace vyn::attachments
