/*
 * Holds the framework's shared state and runs its one-time start-up and finalization. Start-up
 * applies a skin: the installed style provider, if there is one, selects a style and reports two
 * colours, which end up in the shared globals with defaults for unset ones. A mutex guards the
 * provider pointer only; the globals have no lock, so they must be written before other threads
 * read them.
 */
#include "framework/util/globais.h"

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <utility>

#include "core/datetime.h"
#include "core/vyn_guid.h"
#include "framework/util/notifier.h"

namespace vyn::util {
namespace fs = std::filesystem;
namespace {

std::mutex& EstilosMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<EstilosVisuais>& Estilos() {
  static std::shared_ptr<EstilosVisuais> estilos;
  return estilos;
}

// Hands out a copy of the pointer, so callers use the provider without holding the lock and it
// stays alive if another thread replaces it meanwhile.
std::shared_ptr<EstilosVisuais> EstilosAtuais() {
  std::lock_guard lock(EstilosMutex());
  return Estilos();
}

std::string PastaDoExecutavel() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // An unreadable link gives an empty folder; the marker file is then looked up in the working
  // directory.
  return ec ? std::string() : exe.parent_path().string();
}

// Reads a colour, an error of the style counting as unset.
template <typename F>
TColor LeCor(F&& ler) {
  try {
    if (const std::optional<TColor> cor = ler()) return *cor;
  } catch (...) {
  }
  // Negative means unset, and ConfiguraSkinEm turns it into the default colour.
  return -1;
}

void SelecionaEstilo(const std::string& nome, TColor& janela, TColor& fonte) {
  const std::shared_ptr<EstilosVisuais> estilos = EstilosAtuais();
  if (!estilos) return;
  // This name selects the platform's style and returns before any colour is read, so both defaults
  // apply.
  if (nome == "VYN") {
    estilos->Seleciona("Windows");
    return;
  }
  try {
    estilos->Seleciona(nome);  // a style that does not exist leaves the current one
  } catch (...) {
  }
  janela = LeCor([&] { return estilos->CorJanela(); });
  fonte = LeCor([&] { return estilos->CorFonte(); });
}

std::once_flag inicio;
std::once_flag fim;

}  // namespace

GlobaisFramework& Globais() {
  static GlobaisFramework globais;
  return globais;
}

void SetEstilosVisuais(std::shared_ptr<EstilosVisuais> estilos) {
  std::lock_guard lock(EstilosMutex());
  Estilos() = std::move(estilos);
}

void ConfiguraSkin(const std::string& nome) { ConfiguraSkinEm(nome, PastaDoExecutavel()); }

void ConfiguraSkinEm(const std::string& nome, const std::string& pastaPrograma) {
  TColor janela = -1;
  TColor fonte = -1;
  std::error_code ec;
  if (!fs::exists(fs::path(pastaPrograma) / "NoSkin.vyn", ec)) SelecionaEstilo(nome, janela, fonte);
  GlobaisFramework& g = Globais();
  g.XCorJanelaEstilo = janela < 0 ? 0xCFCFCF : janela;
  g.XCorFonteEstilo = fonte < 0 ? 0 : fonte;
  g.XEstilo = nome;
  // Runs last, when the globals already hold the new name and colours.
  if (const std::shared_ptr<EstilosVisuais> estilos = EstilosAtuais()) estilos->EstiloConfigurado(nome);
}

// The message IDs' rule without their wait: two calls within the same 86.4 µs
// differ only in their random tail.
std::string CodigoGUID() { return VYNGuid::NewAt(Now()); }

void IniciaFramework() {
  std::call_once(inicio, [] {
    ConfiguraSkin("VYN");
    GlobaisFramework& g = Globais();
    g.XGuidInicio = CodigoGUID();
    g.XRelacionadasVazias = false;
    g.XIgnoraUltimaVisao = false;
    SetSuprimeMensagem(false);
    SetPreservaJanelas(0);
    // The lists are created only when absent, so one assigned before start-up is kept.
    if (!g.XCamposNaoSincronizar) g.XCamposNaoSincronizar.emplace();
    if (!g.XServidoresPadrao) g.XServidoresPadrao = {"192.0.2.10", "192.0.2.11", "192.0.2.12", "192.0.2.13"};
  });
}

void FinalizaFramework() {
  std::call_once(fim, [] {
    FechaMensagem();
    GlobaisFramework& g = Globais();
    g.XCamposNaoSincronizar.reset();
    g.XServidoresPadrao.reset();
  });
}

}  // namespace vyn::util
