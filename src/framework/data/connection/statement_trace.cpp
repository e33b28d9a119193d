/*
 * Keeps a per-thread pointer to the latest live trace, set by the constructors and consulted by
 * the static functions, so recording needs no lock.
 */
#include "framework/data/connection/statement_trace.h"

namespace vyn::data {
namespace {
thread_local StatementTrace* current = nullptr;
}  // namespace

StatementTrace::StatementTrace() { current = this; }

StatementTrace::StatementTrace(const SqlDialect& dialect) : rendering_(&dialect) { current = this; }

StatementTrace::~StatementTrace() {
  // A trace already replaced by a newer one must not detach its successor.
  if (current == this) current = nullptr;
}

void StatementTrace::Note(TracedStatement::Kind kind, std::string_view sql, const Params* params) {
  if (current == nullptr) return;
  // Copies text and parameters, which may not outlive the call.
  current->statements_.push_back({kind, std::string(sql), params ? *params : Params{}});
}

const SqlDialect* StatementTrace::Rendering() { return current ? current->rendering_ : nullptr; }

}  // namespace vyn::data
