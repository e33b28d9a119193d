#pragma once
// Whether a database server answers at all, asked before a login: a login
// that takes the process's turn (psqlODBC's) must not hold it while a
// server that hangs, or a network that drops packets, keeps it waiting.
#include <chrono>
#include <string>

#include "framework/data/connection/connection_params.h"

namespace vyn::data {

// A connection to the server's address (TCP, or PostgreSQL's unix socket)
// and, for PostgreSQL, a reply to an SSL request (one byte, before any
// login). Empty when it answered by `deadline`, or when it could not be
// asked (a refusal, a name that does not resolve, a named SQL Server
// instance or one without a port): the driver's login then tells what is
// wrong. Else why not.
std::string ServerSilence(const ConnectionParams& params, std::chrono::steady_clock::time_point deadline);

}  // namespace vyn::data
