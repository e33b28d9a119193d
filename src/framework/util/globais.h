#pragma once
// The framework's program-wide state: the logged-in user and company, the
// database kind, the look of the desktop and the switches its datasets,
// grids and searches read. A desktop host assigns them after its login,
// before it starts threads; the server assigns none, so they keep their
// start values. The start-up runs once, from the program's main.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/util/tipo_banco.h"

namespace vyn::util {

// A colour as the desktop framework keeps it: $00BBGGRR.
using TColor = int32_t;

struct GlobaisFramework {
  std::string XUsuario;
  int32_t XCodUsuario = 0;
  int32_t XCodEmpresa = 0;
  TTipoBanco XTipoBanco = TTipoBanco::tbInterbase;
  bool xUsuarioAdministrador = false;
  std::string XNomeSkin;
  TColor XCorJanelaEstilo = 0xCFCFCF;
  TColor XCorFonteEstilo = 0;
  bool XRelacionadasVazias = false;
  bool XIgnoraUltimaVisao = false;
  bool XPreferenciasPorUsuario = false;
  bool XOcultaBotoesUsuario = false;
  int32_t XImgPesquisa = 0, XImgTelaCheia = 0, XImgPainelFiltro = 0, XImgPainelAgrupar = 0,
          XImgTreinamento = 0, XImgSelecionarTodos = 0, XImgExportar = 0, XImgImprimir = 0, XImgDuplicar = 0;
  bool MudaCor = false;
  bool MudaCorState = false;
  bool XIgnoraLogVYN = false;
  std::string XEstilo;         // the style ConfiguraSkin chose last
  std::string XGuidInicio;     // drawn at start-up
  // Fields of records the company synchronisation leaves alone; created at
  // start-up.
  std::optional<std::vector<std::string>> XCamposNaoSincronizar;
  // Default server addresses of the installation; nothing reads them.
  std::optional<std::vector<std::string>> XServidoresPadrao;
};

// The one instance. The host writes it before it starts threads; after that
// it is read only.
GlobaisFramework& Globais();

inline constexpr TColor clCorFundo = 0x00F2DED5;
inline constexpr const char* xVersaoJUV = "5.4.5.M";
inline constexpr const char* xHttp = "";  // the maker's tools page: none in this installation

// Selects visual styles and reads their colours. The desktop framework
// installs one; without it (the server, the tests) no style is selected and
// the colours keep their defaults.
class EstilosVisuais {
 public:
  virtual ~EstilosVisuais() = default;
  // False when there is no style of that name ("Windows": the platform's).
  virtual bool Seleciona(const std::string& nome) = 0;
  // The selected style's window colour and label text colour.
  virtual std::optional<TColor> CorJanela() = 0;
  virtual std::optional<TColor> CorFonte() = 0;
  // Each ConfiguraSkin ends here, a file "NoSkin.vyn" or not: the framework's
  // shared look-and-feel lists take the skin name.
  virtual void EstiloConfigurado(const std::string& nome) { (void)nome; }
};
void SetEstilosVisuais(std::shared_ptr<EstilosVisuais> estilos);

// Chooses the visual style and its two colours; with a file "NoSkin.vyn"
// beside the executable no style is selected.
void ConfiguraSkin(const std::string& nome);
// The same, "NoSkin.vyn" looked for in the given folder.
void ConfiguraSkinEm(const std::string& nome, const std::string& pastaPrograma);

// 15 characters of the message-ID alphabet: the base-34 digits of the time
// (86.4 µs units since 1 April 2012) while above 34, then random ones.
std::string CodigoGUID();

// The library's start-up and finalization; each runs once, later calls do
// nothing.
void IniciaFramework();
void FinalizaFramework();

}  // namespace vyn::util
