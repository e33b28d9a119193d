#pragma once
// What the benchmarks that walk terminals through operations share: a plant
// with one employee, machine and process per terminal, the requests and
// their checks, and the handlers' statements traced in-process on a twin
// database for the bare replays.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/operador.h"
#include "core/event_loop.h"
#include "framework/data/connection/connection.h"
#include "framework/data/connection/statement_trace.h"
#include "messaging/client_protocol.h"
#include "messaging/protmsg.h"

namespace vyn::bench {

// Employee 1 on machine 1, process 1001, copied as employees, machines and
// processes 101..100+`machines` for the terminals that work at once.
void LoadPlant(data::Connection& c, int machines);

// The report of terminal `who` (1, or 101... on its own machine); the
// quantity changes with `round`: the server drops a report repeated within
// seconds as a duplicate.
std::string Relato(int who, int round);

ProtMsg Pedido(const std::string& tipo, const std::string& acao);

// Throws Failure unless the server lets `cracha` in.
void Login(Operador& t, const std::string& destino, const std::string& alias, const std::string& cracha);

// "operacao.begin" (or "operacao.end") of `who`'s report; throws Failure
// unless it is answered "OK".
void Operacao(Operador& t, const std::string& destino, const std::string& acao, int who, int round);
// Begin then end; the seconds to both "OK" answers.
double BeginEnd(Operador& t, const std::string& destino, int who, int round);
// The seconds to the answer of a "versao" request.
double AskServer(Operador& t, const std::string& destino);

struct Traced {
  std::vector<data::TracedStatement> trace;
  std::vector<int64_t> codes;  // report and record numbers the replays move on
};

// The statements (pushes' included) of the handler's begin and end of `who`'s
// report, run here on the twin database `bareDb` with a client of its own,
// after a few untraced ones that warm the caches.
Traced TraceBeginEnd(data::Connection& bare, const std::string& bareDb, EventLoop& loop, int port, int who);
// The same for "status.pormaquina" of machine 1.
Traced TraceStatus(const std::string& bareDb, EventLoop& loop, int port);

}  // namespace vyn::bench
