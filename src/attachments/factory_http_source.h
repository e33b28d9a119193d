#pragma once
// The factory server's server-method call in the platform's documented
// REST form, through libcurl: GET
//   http://<HostName>:<Port>/datasnap/rest/<Class>/<Method>/<p1>/<p2>/...
// with each segment URL-encoded and "UsuarioChave", "UsuarioLogin" and
// "UsuarioSenha" as request headers (never in the URL), answered by a JSON
// object whose "result" array holds the return value first. One request per
// call, with the connect and stall time-outs of the attachment settings and
// an answer no longer than the size cap allows for a file's array. The
// suite's own binary TCP framing is not public and not provided.
#include "attachments/factory_file_source.h"

namespace vyn::attachments {

class HttpFactoryFileSource : public FactoryFileSource {
 public:
  std::optional<VYNJSon::Json> Call(const std::map<std::string, std::string>& conexao, const std::string& metodo,
                                    const FcParams& parametros) override;
};

}  // namespace vyn::attachments
