#pragma once
// The self-building field control: bound to a field of a dataset wrapper
// (or of a query's result), it looks the field up in the dictionary and
// builds inside itself a caption and the editor the dictionary asks for.
// The page control builds the field controls of a page the first time the
// page is shown. Deferred work goes through the event queue. GUI thread only.
#include <QGroupBox>
#include <QTabWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/data/tb/componentes.h"
#include "framework/data/tb/tb.h"
#include "framework/data/facade/vyn_query.h"
#include "framework/ui/controls/vinculo_campo.h"
#include "framework/ui/search/pesquisa.h"

class QAction;

namespace vyn::ui {

class TJUVcxLabel;
class TJUVcxDBComboBox;

enum class TTipoReadOnly { troDefinidoFrameWork, troForcarReadOnlyTrue, troForcarReadOnlyFalse };
enum class TTipoDisplay { tpdCompleto, tpdAbreviado };

// ---- what other parts of the framework supply -----------------------------------

// The framework's rich-text editor on a field of a source.
class TVYNWord {
 public:
  virtual ~TVYNWord() = default;
  virtual void Executa(data::TDS* fonte, const std::string& campo) = 0;
};
using FabricaVYNWord = std::function<std::unique_ptr<TVYNWord>()>;
// None installed: the rich-text button only writes a log line.
void SetFabricaVYNWord(FabricaVYNWord fabrica);
// The installed editor, nullptr when none is.
std::unique_ptr<TVYNWord> CriaVYNWord();

// A query's result as a dataset controls bind to; the query's table list
// tells the field control where to look the fields up.
class DadosDaQuery : public DataSet {
 public:
  // The query's result as it is now.
  explicit DadosDaQuery(data::VYNQuery& query);
  data::VYNQuery& Query() const { return query_; }

 private:
  data::VYNQuery& query_;
};

// ---- the field control ---------------------------------------------------------------

class TJUVControle : public QGroupBox {
 public:
  using TAntesInicarPesquisa =
      std::function<void(TJUVControle&, const std::string& pNomeCampo, std::string& pFiltroAdicional)>;
  using TDepoisPesquisa =
      std::function<void(TJUVControle&, const std::string& pNomeCampo, const std::string& pValorRetorno)>;
  using TDepoisCriarControles = std::function<void(TJUVControle&)>;
  using TBotoesAdicionaisClick = std::function<void(QAction* sender, int ATag)>;

  explicit TJUVControle(QWidget* pai = nullptr);
  ~TJUVControle() override;

  const std::string& DataField() const;
  void SetDataField(std::string campo);
  data::TDS* DataSource() const { return vinculo_.DataSource(); }
  void SetDataSource(data::TDS* fonte);

  TAntesInicarPesquisa OnAntesInicarPesquisa;
  TDepoisCriarControles OnDepoisCriarControles;
  TDepoisPesquisa OnDepoisPesquisa;
  TBotoesAdicionaisClick OnBotoesAdicionaisClick;

  QWidget* _Controle() const { return campo_; }
  TJUVcxLabel* _CapionLabel() const { return label_; }
  bool _NomeDoComponenteAutomatico = true;
  TTipoReadOnly _TipoReadOnly() const { return tipoReadOnly_; }
  void Set_TipoReadOnly(TTipoReadOnly valor);
  TTipoDisplay _TipoDoDisplay() const { return tipoDisplay_; }
  void Set_TipoDoDisplay(TTipoDisplay valor);

  int XPosTabela() const { return posTabela_; }
  int XPosCampo() const { return posCampo_; }
  // Each step's label and elapsed time ("nn:ss:zzz"); nothing reads it.
  std::string xLog;
  bool XJaFoiCriadoComponentes = false;

  // Builds the editor (the form's load step).
  void Loaded();
  void SetLabelCaption(const std::string& pCaption) { SetLabelCaptionAndHint(pCaption, {}); }
  void SetLabelCaptionAndHint(const std::string& pCaption, const std::string& pHint);
  // Through the event queue: builds the editor again; runs the search.
  void ForcarCriarComponentes();
  void ForcarPesquisa();

  // The search of a "PESQUISA" field (its button, Alt+Down).
  void Pesquisa();
  // The lookup combo box: its query filled and opened, the drop-down's
  // items replaced; the typed or chosen text checked against the rows.
  void AbreListaLookup();
  // False when the text is no row of the list (told with one box).
  bool ValidaLookup(const QString& texto);
  // The code typed into a search field ("PESQUISA") is one of its search
  // table's: false (with the box, the field cleared) when it is not; an
  // error reaches the caller.
  bool VerificaCodigoPesquisa();
  // The lookup query (nullptr unless the editor is a lookup combo box).
  data::VYNQuery* QueryLookup() const { return queryLookup_.get(); }
  // The lookup combo box's glyph buttons (tag 1: additional search, tag 2:
  // the user button), of those it has.
  std::vector<QAction*> BotoesLookup() const;
  void BotaoLookupClick(QAction* botao);
  // The rich-text editor on the field.
  void AbreEditorRTF();

  // The name a designer would give it: "JuvCtrl_" + table + "_" + field,
  // numbered when its form has one; the layout item holding it becomes
  // "lyt_" + that name. Only with _NomeDoComponenteAutomatico on a wrapper.
  void NomeiaAutomatico();
  // The dotted frame of a control with no field set.
  bool MolduraPontilhada() const { return moldura_; }

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  bool eventFilter(QObject* objeto, QEvent* e) override;

 private:
  void CreateWnd();
  void AtivaCampo();
  void CriaComponentesControle(bool forcado);
  void Reseta();
  void LimpaControles();
  bool LocalizaIndices();
  const data::TSatrib* Atributo() const;
  std::string CaptionDoCampo(const data::TSatrib& atrib) const;
  void AplicaSomenteLeituraEditor();
  void CriaLookup(const data::TSatrib& atrib, TJUVcxDBComboBox& combo);
  void CopiaRetorno(const std::vector<std::pair<std::string, std::string>>& pares, const DataSet& remoto,
                    bool comEvento);
  void PesquisaAdicional();
  void Aviso(const std::string& texto) const;
  void AoSairDoEditor();
  // Before the record is posted: a code typed and not left yet is checked.
  void AntesDoPost();
  // The typed text of a lookup or search field checked; false when it was
  // refused (told with one box), or, before a post, could not be checked.
  bool VerificaDigitado(bool noPost = false);
  void RegistraTempo(const char* passo);
  void AtualizaMoldura(const std::string& campo);

  VinculoCampo vinculo_;
  QWidget* campo_ = nullptr;
  TJUVcxLabel* label_ = nullptr;
  QAction* xActionPesquisa_ = nullptr;
  QAction* xAcRTF_ = nullptr;
  std::unique_ptr<data::VYNQuery> queryLookup_;
  TTipoReadOnly tipoReadOnly_ = TTipoReadOnly::troDefinidoFrameWork;
  TTipoDisplay tipoDisplay_ = TTipoDisplay::tpdCompleto;
  int posTabela_ = -1, posCampo_ = -1;
  std::optional<data::TSatrib> atrib_;
  std::string tipoControle_;
  std::string xLookupCampoPesquisa_, XLookupQuery_, XLookupCamposRetorno_, xLookupTabelaPesquisa_, xLookupNomePesquisa_,
      xLookupCondicaoPesquisa_, xLookupTipoPesquisa_;
  bool criado_ = false;  // the window exists: the control has a parent
  bool noEditor_ = false;  // the focus is in the editor (one leave step per stay)
  bool digitado_ = false;  // the user typed or chose since entering or the last check
  bool naoVerificado_ = false;  // the last check failed with an error
  bool destruindo_ = false;
  bool moldura_ = true;
  qint64 inicio_ = 0;
};

// ---- the page control ----------------------------------------------------------------

class TJUVcxPageControl : public QTabWidget {
 public:
  explicit TJUVcxPageControl(QWidget* pai = nullptr);
  // A page's Tag: 1 once its field controls were built.
  static int Tag(const QWidget* pagina);
  static void SetTag(QWidget* pagina, int tag);
  // Shows the page (asks again for an already active one).
  void SetActivePageIndex(int indice);
  void Loaded();
  // The first page captioned exactly so becomes the active one.
  bool FindTabByCaption(const QString& pCaption);

 private:
  void AoMudarPagina();
  void ConstroiPagina();
};

// A query's table list (or a wrapper's table) for the lookup of `campo`:
// the dictionary indexes of the table and field, -1 when not found.
std::pair<int, int> PosicaoNoDicionario(const DataSet* dados, const std::string& campo);

// ---- what the field control and the grid's columns share ----------------------------

// A lookup query's parameters by their upper-cased names: NOW and DATE the
// current date and time and date, COD_USUARIO and COD_EMPRESA the user's,
// a name holding MASTERSOURCE the field of the wrapper's master named from
// its 14th character, any other the dataset's field of that name.
// std::runtime_error "JUVControle Query lookup MASTERFIELD NÃO DEFINIDO"
// without a master wrapper.
data::Params ParametrosLookup(const std::string& sql, DataSet* ds);
// The "target=source" items of a return list at any of `separadores`.
std::vector<std::pair<std::string, std::string>> ParesRetorno(const std::string& lista, const std::string& separadores);
// The lookup row whose search field is exactly `texto`, -1 when none.
long LinhaLookup(const MemTable& linhas, const std::string& campoPesquisa, const QString& texto);
// Each target whose value differs takes its source column of row `linha`;
// with -1 every target is cleared. The dataset goes into edit state for a
// change; std::runtime_error for a source the query does not return.
void AplicaRetornoLookup(DataSet& ds, const std::vector<std::pair<std::string, std::string>>& pares,
                         const MemTable& linhas, long linha);
// The search of a "Pesquisa" definition (table|return list|search
// name|search-screen type|filters) for the current record of `ds`: the
// filters' values bound from the record. When a record is chosen the
// dataset goes into edit state, each target takes its source and
// `aoCopiar` hears the source value. True when one was chosen.
bool PesquisaDefinida(const std::string& dono, DataSet& ds, const std::string& definicao, const std::string& filtro,
                      const std::function<void(const std::string& valorRetorno)>& aoCopiar);
// Whether a code typed for `campo` of `ds` is a row of the search table
// of such a definition: the return pair of `campo` names the column, the
// filters the rest of the key, bound from the record. Nothing when the
// definition names no table or no return for `campo`; a statement that
// fails reaches the caller.
std::optional<bool> CodigoDaPesquisaExiste(DataSet& ds, const std::string& campo, const std::string& definicao,
                                           const std::string& texto);

}  // namespace vyn::ui
