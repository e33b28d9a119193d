/*
 * Keeps one process-wide copy of the attachment settings behind a mutex; readers get their own
 * copy, so a later Configurar cannot change it.
 */
#include "attachments/configuracao_anexos.h"

#include <mutex>
#include <utility>

namespace vyn::attachments {
namespace {

std::mutex mutex;
ConfiguracaoAnexos& Atual() {
  static ConfiguracaoAnexos atual;
  return atual;
}

}  // namespace

void Configurar(ConfiguracaoAnexos configuracao) {
  std::lock_guard lock(mutex);
  Atual() = std::move(configuracao);
}

ConfiguracaoAnexos Configuracao() {
  std::lock_guard lock(mutex);
  return Atual();
}

}  // namespace vyn::attachments
