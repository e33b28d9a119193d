#pragma once
// Helpers shared by the tests that run messaging clients.
#include <chrono>
#include <functional>
#include <string>

#include "core/datetime.h"
#include "messaging/client_protocol.h"
#include "messaging/protmsg.h"

namespace vyn::test {

// A local clock that runs `scale` times faster than the wall from now on, so
// the client's minute-long rules take a fraction of a second.
inline std::function<TDateTime()> ScaledClock(double scale) {
  const TDateTime start = Now();
  const auto t0 = std::chrono::steady_clock::now();
  return [start, t0, scale] {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return start + ms * scale / kMSecsPerDay;
  };
}

// A route as the router would hand it: reached directly at the client ID.
inline std::string DirectRoute(const std::string& id, int disponibilidade = 10) {
  ProClienteDescricao d = ProClienteDescricao::Create();
  d.NomeInstancia = id;
  d.ID = id;
  d.RouterID = "LOCAL";
  d.Disponibilidade = disponibilidade;
  return d.ToText();
}

// Names a client as a plant's own server client on the local broker.
inline void AsPlantServer(ClientProtocol& client, const std::string& plant) {
  client.SetNome(plant);
  client.SetNomeInstancia(plant + "_serverjuv");
  client.SetGrupo("SERVER");
  client.SetSubGrupo("CONNECT");
  client.SetConexaoExterna(false);
  client.SetListaConexao({"127.0.0.1::"});
}

}  // namespace vyn::test
