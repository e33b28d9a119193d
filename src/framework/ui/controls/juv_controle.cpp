/*
 * Builds the editor of a bound field at run time: the control finds the field in the dictionary,
 * reads its control type and definition text, and creates a label and a matching widget inside its
 * own group box. Changes of the binding arrive through the callbacks of vinculo_ and lead to one
 * build, which is not repeated until Reseta clears the flag or a caller forces it. Text typed by
 * the user is marked in digitado_, checked when the focus leaves the editor, and checked before a
 * post if still pending. The look-up and search functions without a widget work on datasets and
 * definition strings alone. The page control holds back the controls on its pages and forces their
 * creation when a page is first shown.
 */
#include "framework/ui/controls/juv_controle.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>
#include <typeinfo>

#include "core/datetime.h"
#include "core/regional.h"
#include "core/register_log.h"
#include "framework/data/dictionary/dicionario.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/connection/named_params.h"
#include "framework/ui/controls/controles_combo.h"
#include "framework/ui/controls/controles_comum.h"
#include "framework/ui/controls/controles_data.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/controls/controles_tela.h"
#include "framework/ui/controls/tb_custom.h"
#include "framework/util/globais.h"
#include "framework/util/interface_rotinas.h"
#include "framework/util/notifier.h"
#include "framework/util/texto_basico.h"
#include "framework/util/texto_pastas.h"

namespace vyn::ui {

namespace {

// The factory lives in a function-local static, so it is constructed at the first call and can be
// set from another file's static initialisation without depending on the order.
FabricaVYNWord& FabricaWord() {
  static FabricaVYNWord fabrica;
  return fabrica;
}

// The parts of `texto` at `separador`, from [1] (missing parts are empty).
std::vector<std::string> Partes(const std::string& texto, const char* separador, int* total = nullptr) {
  // Callers read fixed positions, up to p[10], without checking the size; the 32 slots prepared
  // here are what makes that possible. Slot 0 holds no part: "S;N" split at ";" gives [1] = "S"
  // and [2] = "N".
  std::vector<std::string> partes(32);
  const int n = util::SeparaValorArray(texto, partes, separador);
  if (total) *total = n;
  return partes;
}

// "a=b" items at any of `separadores`; items without "=" are left out.
std::vector<std::pair<std::string, std::string>> Pares(const std::string& lista, const std::string& separadores) {
  // For "A=B, C = D;X" with the separators ",;" the result is (A,B) and (C,D); X is dropped. An
  // item is cut at its first "=", so "a=b=c" gives (a, b=c).
  std::vector<std::pair<std::string, std::string>> pares;
  size_t inicio = 0;
  // The end position itself is still visited, which covers an empty list or a trailing separator:
  // the item is then empty, has no "=" and adds nothing. The next start lies past the end and
  // stops the loop.
  while (inicio <= lista.size()) {
    size_t fim = lista.find_first_of(separadores, inicio);
    if (fim == std::string::npos) fim = lista.size();
    const std::string item = lista.substr(inicio, fim - inicio);
    if (const size_t igual = item.find('='); igual != std::string::npos)
      pares.emplace_back(Trim(item.substr(0, igual)), Trim(item.substr(igual + 1)));
    inicio = fim + 1;
  }
  return pares;
}

// dsSetKey counts as editing too, so PoeEmEdicao does not call Edit while a key is being set.
bool Editando(const DataSet& ds) {
  const DataSetState s = ds.State();
  return s == DataSetState::dsEdit || s == DataSetState::dsInsert || s == DataSetState::dsSetKey;
}

// Can be called before each field written in a loop: once the dataset is in edit, further calls do
// nothing, and an insert under way stays an insert.
void PoeEmEdicao(DataSet& ds) {
  if (!Editando(ds)) ds.Edit();
}

// Binds a field's value (a NULL with the field's type).
void BindCampo(data::Params& params, const std::string& nome, const Field& campo) {
  if (campo.IsNull())
    params.SetNull(nome, campo.DataType());
  else
    params.Set(nome, campo.AsValue());
}

// The comparison is exact and case-sensitive. A field with a blank control type whose type is not
// listed here gets the plain text editor instead of the calculator one.
bool TipoNumerico(const std::string& tipo) {
  static const char* const tipos[] = {"ftFloat",
                                      "ftSistemaFloatQuantidade",
                                      "ftSistemaFloatPercentual",
                                      "ftCurrency",
                                      "ftSistemaFloatVlUnitario",
                                      "ftSistemaFatorConversao",
                                      "ftSistemaFloatDecimal4"};
  for (const char* t : tipos)
    if (tipo == t) return true;
  return false;
}

// `f` on the framework editor `campo` as the data-aware control it is.
template <class F, class... Bases>
bool NoEditorDe(QWidget* campo, F&& f) {
  // The fold tries each base in turn and stops at the first that matches, so f runs at most once.
  // The comma with true lets f return nothing. The result is false when no base matches.
  return (
      (dynamic_cast<ControleDados<Bases>*>(campo) ? (f(*dynamic_cast<ControleDados<Bases>*>(campo)), true) : false) ||
      ...);
}
template <class F>
bool NoEditor(QWidget* campo, F&& f) {
  // An editor class built on a ControleDados base that is not in this list is passed over without
  // an error: it would get neither its binding nor its read-only state. A new kind of base has to
  // be added here.
  return NoEditorDe<F, QLineEdit, QSpinBox, QCheckBox, QComboBox, QDateTimeEdit, QTimeEdit, QPlainTextEdit, QTextEdit,
                    QFrame>(campo, std::forward<F>(f));
}

// The climb starts at the parent, so w itself is never the answer, and a null w gives nullptr. The
// nearest matching ancestor wins.
template <class T>
T* Ancestral(const QWidget* w) {
  for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
    if (auto* a = dynamic_cast<T*>(p)) return a;
  return nullptr;
}

// The tab sheet of a tab control that holds `w` (at any depth). A tabbed
// layout group's pages are groups, not tab sheets.
QWidget* PaginaQueContem(const QWidget* w) {
  for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget()) {
    // QTabWidget keeps its pages in an inner QStackedWidget, so a page's parent is the stack and
    // its grandparent the tab control. Both are checked, and indexOf confirms that p is one of the
    // pages. The innermost page is returned.
    QWidget* pilha = p->parentWidget();
    if (auto* tab = pilha ? qobject_cast<QTabWidget*>(pilha->parentWidget()) : nullptr;
        tab && qobject_cast<QStackedWidget*>(pilha) && tab->indexOf(p) >= 0 &&
        !dynamic_cast<TdxLayoutGroup*>(tab->parentWidget()))
      return p;
  }
  return nullptr;
}

}  // namespace

void SetFabricaVYNWord(FabricaVYNWord fabrica) { FabricaWord() = std::move(fabrica); }

// Gives nullptr while no factory has been set, so callers have to test the result, as
// AbreEditorRTF does.
std::unique_ptr<TVYNWord> CriaVYNWord() {
  const FabricaVYNWord& fabrica = FabricaWord();
  return fabrica ? fabrica() : nullptr;
}

// Gives each named parameter of the look-up a value. The fixed names are tried first, in any
// letter case, so a dataset field called DATE or NOW cannot be reached through a parameter of that
// name. Other names are read from the fields of ds or of its master. A null ds is enough as long
// as the text uses fixed names only; otherwise this throws.
data::Params ParametrosLookup(const std::string& sql, DataSet* ds) {
  data::Params params;
  for (const std::string& nome : data::ParseNamedParams(sql).names) {
    const std::string n = UpperCase(nome);
    // A name used twice in the text is bound once, with the value of its first turn.
    if (params.Find(nome)) continue;
    if (n == "NOW") {
      params.Set(nome, Value::FromDateTime(Now()));
    } else if (n == "DATE") {
      // DateOf drops the time of day, so DATE compares with the start of today while NOW carries
      // the current time.
      params.Set(nome, Value::FromDateTime(DateOf(Now())));
    } else if (n == "COD_USUARIO") {
      params.Set(nome, Value(static_cast<int>(util::Globais().XCodUsuario)));
    } else if (n == "COD_EMPRESA") {
      params.Set(nome, Value(static_cast<int>(util::Globais().XCodEmpresa)));
    } else if (n.find("MASTERSOURCE") != std::string::npos) {
      auto* tb = dynamic_cast<data::TTB*>(ds);
      if (!tb || !tb->MasterSource()) throw std::runtime_error("JUVControle Query lookup MASTERFIELD NÃO DEFINIDO");
      // The cut skips the 12 letters of MASTERSOURCE and one separator: MASTERSOURCE_COD reads the
      // master's field COD. It counts from the start of the name, so the prefix has to stand
      // there. A name of 13 characters or fewer leaves an empty field name.
      BindCampo(params, nome, tb->MasterSource()->FieldByName(nome.size() > 13 ? nome.substr(13) : std::string()));
    } else {
      if (!ds) throw std::runtime_error("JUVControle Query lookup: sem dataset para " + nome);
      BindCampo(params, nome, ds->FieldByName(nome));
    }
  }
  return params;
}

// Finds the first row whose column, read as text, equals `texto` exactly, letter case included.
// The result is -1 when no row matches or when the result has no such column.
long LinhaLookup(const MemTable& linhas, const std::string& campoPesquisa, const QString& texto) {
  const auto coluna = linhas.FindColumn(campoPesquisa);
  for (size_t i = 0; coluna && i < linhas.RowCount(); ++i)
    if (QString::fromStdString(linhas.Get(i, *coluna).AsString()) == texto) return static_cast<long>(i);
  return -1;
}

// Writes the chosen row into the local fields, one per pair. With `linha` at -1 the value stays
// null, so the same pairs clear the fields. The remote columns are looked up only when there is a
// row.
void AplicaRetornoLookup(DataSet& ds, const std::vector<std::pair<std::string, std::string>>& pares,
                         const MemTable& linhas, long linha) {
  for (const auto& [local, remoto] : pares) {
    Field& l = ds.FieldByName(local);
    Value v;
    if (linha >= 0) {
      const auto c = linhas.FindColumn(remoto);
      if (!c) throw std::runtime_error("JUVControle Query lookup: campo " + remoto + " não retornado");
      v = linhas.Get(static_cast<size_t>(linha), *c);
    }
    // Equal values are skipped before the dataset is touched, so confirming what the record
    // already holds does not put it in edit.
    if (l.AsValue() != v) {
      PoeEmEdicao(ds);
      l.SetValue(v);
    }
  }
}

std::vector<std::pair<std::string, std::string>> ParesRetorno(const std::string& lista,
                                                              const std::string& separadores) {
  return Pares(lista, separadores);
}

// Shows the query's rows as a dataset under the query's name. The type itself matters:
// PosicaoNoDicionario and AtivaCampo recognise it by cast and reach the query's tables and
// connection through it.
DadosDaQuery::DadosDaQuery(data::VYNQuery& query) : DataSet(query.Result()), query_(query) { SetName(query.Name()); }

// Gives the table and field positions in the dictionary. A table dataset can yield a valid table
// with field -1, so callers must test both numbers. A dataset that is neither a TTB nor a
// DadosDaQuery yields {-1, -1}.
std::pair<int, int> PosicaoNoDicionario(const DataSet* dados, const std::string& campo) {
  const auto dic = data::XTabelasSistema();
  std::vector<std::string> tabelas;
  if (auto* tb = dynamic_cast<const data::TTB*>(dados)) {
    const int pos = tb->xPosTabela() != -1 ? tb->xPosTabela() : dic->PosTabela(tb->TabelaSemDB());
    return {pos, pos < 0 ? -1 : dic->PosCampo(pos, campo)};
  }
  if (auto* q = dynamic_cast<const DadosDaQuery*>(dados)) {
    // A query may read several tables: the first one listed that has the field decides. If two
    // tables both have COD, the caption, hint and control type come from the one listed first.
    for (const std::string& t : q->Query().Tabelas) {
      const int pos = dic->PosTabela(data::TabelaSemDB(t));
      const int c = pos < 0 ? -1 : dic->PosCampo(pos, campo);
      if (c >= 0) return {pos, c};
    }
  }
  return {-1, -1};
}

// ---- TJUVControle --------------------------------------------------------------------

TJUVControle::TJUVControle(QWidget* pai) : QGroupBox(pai), vinculo_("") {
  inicio_ = QDateTime::currentMSecsSinceEpoch();
  try {
    setFlat(true);
    setMinimumHeight(0);
    resize(width(), 43);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The callbacks are in place before CreateWnd, which can already activate the link and start
    // the look-up.
    vinculo_.aoMudarEstado = [this] { AtivaCampo(); };
    vinculo_.aoGravarRegistro = [this] { AntesDoPost(); };
    // Without a parent the creation waits for the ParentChange event, where CreateWnd is called
    // instead.
    if (pai) CreateWnd();
  } catch (const std::exception& e) {
    util::MsgInfo(std::string("Erro no componente ControleVYN Create: ") + e.what(), 396, 860);
  }
}

TJUVControle::~TJUVControle() {
  // Set before the source is released: a state change told by the link during the release then
  // finds AtivaCampo returning at once, and no editor is built in a control that is going away.
  destruindo_ = true;
  vinculo_.SetDataSource(nullptr);
}

void TJUVControle::RegistraTempo(const char* passo) {
  // Time since construction as minutes, seconds and milliseconds: 61234 ms is written as
  // "01:01:234".
  const qint64 ms = QDateTime::currentMSecsSinceEpoch() - inicio_;
  char t[32];
  std::snprintf(t, sizeof t, "%02lld:%02lld:%03lld", static_cast<long long>(ms / 60000),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  xLog += std::string(passo) + " " + t + "\n";
}

void TJUVControle::Aviso(const std::string& texto) const {
  util::MsgErro(texto, "JUVControle " + objectName().toStdString(), 0, 0);
}

const std::string& TJUVControle::DataField() const { return vinculo_.DataField(); }

void TJUVControle::SetDataField(std::string campo) {
  try {
    // Reseta has to come before the link gets the new name. It clears XJaFoiCriadoComponentes;
    // with the flag still set, AtivaCampo would return at once and the former field's editor would
    // remain.
    if (!util::ComparaSemAcento(campo, vinculo_.DataField())) Reseta();
    vinculo_.SetNome(NomeDoControle(*this));
    // Uses the name before it is moved into the link below; after the move `campo` can no longer
    // be relied on.
    AtualizaMoldura(campo);
    // The link's activation runs the look-up.
    vinculo_.SetDataField(std::move(campo));
  } catch (const std::exception& e) {
    const DataSet* ds = vinculo_.Dados();
    util::MsgInfo(
        "Erro no componente ControleVYN SetDataField :  - " + (ds ? ds->Name() : std::string()) + "\r\r" + e.what(),
        396, 860);
  }
}

void TJUVControle::SetDataSource(data::TDS* fonte) {
  try {
    // Removing the source also removes the editor and its label. Setting the source already linked
    // keeps the editor as it is and only brings the frame up to date.
    if (fonte == nullptr) {
      Reseta();
      vinculo_.SetDataSource(nullptr);
    } else if (fonte != vinculo_.DataSource()) {
      Reseta();
      vinculo_.SetNome(NomeDoControle(*this));
      vinculo_.SetDataSource(fonte);
    }
    AtualizaMoldura(vinculo_.DataField());
  } catch (const std::exception& e) {
    const DataSet* ds = vinculo_.Dados();
    util::MsgInfo(
        "Erro no componente ControleVYN SetDataField :  - " + (ds ? ds->Name() : std::string()) + "\r\r" + e.what(),
        396, 860);
  }
}

void TJUVControle::AtualizaMoldura(const std::string& campo) {
  const bool antes = moldura_;
  // The dotted frame marks a control with no field name. A repaint is asked for only when that
  // changes.
  moldura_ = campo.empty();
  if (antes != moldura_) update();
}

void TJUVControle::paintEvent(QPaintEvent* e) {
  QGroupBox::paintEvent(e);
  if (!moldura_) return;
  // An unbound control stays visible on its form.
  QPainter p(this);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Qt::blue, 1, Qt::DotLine));
  // drawRect draws its right and bottom edges one pixel beyond the given size, so the rectangle is
  // made smaller to keep them inside the widget.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// Forgets everything derived from the binding: editor, dictionary position and attribute copy. The
// next activation then starts from the look-up again.
void TJUVControle::Reseta() {
  LimpaControles();
  posTabela_ = posCampo_ = -1;
  atrib_.reset();
  XJaFoiCriadoComponentes = false;
}

void TJUVControle::LimpaControles() {
  queryLookup_.reset();
  tipoControle_.clear();
  // Deleting a widget takes it out of the layout by itself, which is why only spacers are left to
  // collect at the end. The pointers are nulled at once, since other methods take a null campo_ or
  // label_ to mean that there is none.
  delete campo_;
  campo_ = nullptr;
  delete label_;
  label_ = nullptr;
  // Both actions belong to the editor just deleted and went with it, so the pointers are only
  // cleared.
  xActionPesquisa_ = xAcRTF_ = nullptr;
  // The spacers of the former editor go too.
  if (QLayout* l = layout())
    while (QLayoutItem* item = l->takeAt(0)) delete item;
}

// Refreshes the positions and the attribute copy together. The copy is dropped first, so a failed
// look-up never leaves the attributes of an earlier field behind.
bool TJUVControle::LocalizaIndices() {
  const auto [tabela, campo] = PosicaoNoDicionario(vinculo_.Dados(), vinculo_.DataField());
  posTabela_ = tabela;
  posCampo_ = campo;
  atrib_.reset();
  if (posTabela_ < 0 || posCampo_ < 0) return false;
  // A copy: a later dictionary load publishes a new array.
  atrib_ = data::XTabelasSistema()->Tabelas()[posTabela_].Campos[posCampo_];
  return true;
}

// The pointer leads into atrib_ and holds until the next LocalizaIndices or Reseta. It is null
// while the field is not found in the dictionary.
const data::TSatrib* TJUVControle::Atributo() const { return atrib_ ? &*atrib_ : nullptr; }

std::string TJUVControle::CaptionDoCampo(const data::TSatrib& atrib) const {
  return tipoDisplay_ == TTipoDisplay::tpdCompleto ? atrib.Descricao : atrib.DisplayAbreviado;
}

void TJUVControle::SetLabelCaptionAndHint(const std::string& pCaption, const std::string& pHint) {
  // A check box shows its caption itself and has no label, so there is nothing to set in that
  // case.
  if (!label_) return;
  label_->setText(QString::fromStdString(pCaption));
  label_->setToolTip(QString::fromStdString(pHint));
}

void TJUVControle::CreateWnd() {
  if (criado_) return;
  // Set before the link is activated and the build is tried, because CriaComponentesControle
  // refuses to work while it is false. It also makes the creation happen once, whether the
  // constructor or a parent change comes first.
  criado_ = true;
  setTitle(QString());
  if (!vinculo_.DataField().empty()) {
    const std::string campo = vinculo_.DataField();
    vinculo_.SetDataField(campo);
  }
  CriaComponentesControle(false);
}

bool TJUVControle::event(QEvent* e) {
  if (e->type() == QEvent::ParentChange && parentWidget() && !destruindo_) {
    // Noted before CreateWnd, which sets criado_: a first creation has already tried the look-up,
    // and only a later move to another parent needs AtivaCampo as well.
    const bool primeira = !criado_;
    // Nothing may leave Qt's event handling: a bad lookup definition is shown.
    try {
      CreateWnd();
    } catch (const std::exception& ex) {
      Aviso(std::string("Erro no componente ControleVYN ActiveChange: ") + ex.what());
    }
    // Moved onto a form: the look-up it could not do without a window.
    if (!primeira) AtivaCampo();
  }
  return QGroupBox::event(e);
}

void TJUVControle::AtivaCampo() {
  // The link calls this at its state changes, so the usual case ends here: once the editor has
  // been built nothing is repeated until Reseta.
  if (destruindo_ || XJaFoiCriadoComponentes) return;
  RegistraTempo("AtivaCampo");
  DataSet* ds = vinculo_.Dados();
  if (!ds || vinculo_.DataField().empty()) return;
  try {
    std::string hint;
    std::string caption;
    if (Field* f = vinculo_.Campo(); f && label_) caption = f->DisplayLabel();
    auto* tb = dynamic_cast<data::TTB*>(ds);
    auto* query = dynamic_cast<DadosDaQuery*>(ds);
    if (!tb && !query) {
      Aviso("Necessário Ligar ao componente TTB");
      return;
    }
    // The default connection is preferred and the dataset's own is the fallback. It is only tested
    // for being there. With none, nothing is built and the flag stays false, so a later activation
    // tries again.
    data::TJUVConnection* conexao = data::XConexaoPadrao();
    if (!conexao) conexao = tb ? tb->Connection() : query->Query().Connection();
    if (!conexao) {
      Aviso("Necessário connection");
      return;
    }
    if (LocalizaIndices()) {
      // Before CreateWnd has run only the positions and attributes are kept; CreateWnd builds the
      // editor from them later.
      if (criado_) CriaComponentesControle(false);
      if (const data::TSatrib* atrib = Atributo()) {
        hint = atrib->hint;
        caption = CaptionDoCampo(*atrib);
      }
    }
    if (label_ && vinculo_.Campo()) SetLabelCaptionAndHint(caption, hint);
  } catch (const std::exception& e) {
    Aviso(std::string("Erro no componente ControleVYN ActiveChange: ") + e.what());
  }
}

void TJUVControle::Loaded() {
  // Not forced, so for a control inside a page control this builds nothing; its page does so when
  // it is shown.
  CriaComponentesControle(false);
  if (label_) label_->setAttribute(Qt::WA_TranslucentBackground);
  AplicaSkinEdit(this);
  // The border goes once the form has settled.
  QTimer::singleShot(0, this, [this] { setStyleSheet(QStringLiteral("QGroupBox { border: none; }")); });
}

void TJUVControle::ForcarCriarComponentes() {
  // Run from the event loop, with this control as context, so the call is dropped if the control
  // is destroyed first. The exception is caught inside because it must not pass through Qt's event
  // handling.
  QTimer::singleShot(0, this, [this] {
    try {
      CriaComponentesControle(true);
    } catch (const std::exception& e) {
      Aviso(std::string("Erro no componente ControleVYN ActiveChange: ") + e.what());
    }
  });
}

void TJUVControle::ForcarPesquisa() {
  QTimer::singleShot(0, this, [this] {
    try {
      Pesquisa();
    } catch (const std::exception& e) {
      util::MsgInfo(e.what(), 396, 860);
    }
  });
}

// Builds label and editor from the dictionary attributes. `forcado` overrides two things, the wait
// for a page to be shown and the flag of a finished build, but not the need for CreateWnd to have
// run and for a data source.
void TJUVControle::CriaComponentesControle(bool forcado) {
  // Inside a page control at any depth only a forced call goes on.
  // TJUVcxPageControl::ConstroiPagina makes it, so controls on pages not yet shown cost no
  // widgets.
  if (!forcado && Ancestral<TJUVcxPageControl>(this)) return;
  if (!(forcado || !XJaFoiCriadoComponentes) || !criado_ || !vinculo_.DataSource()) return;
  RegistraTempo("CriaComponentesControle");
  DataSet* ds = vinculo_.Dados();
  const bool suportado = dynamic_cast<data::TTB*>(ds) || dynamic_cast<DadosDaQuery*>(ds);
  // A position already found is reused. As a table can be known without the field, the field
  // position and the attribute copy are tested too.
  if (suportado && (posTabela_ != -1 || LocalizaIndices()) && posCampo_ >= 0 && atrib_) {
    const data::TSatrib* atrib = Atributo();
    if (atrib) {
      LimpaControles();
      // Atributo() points into atrib_, which a new look-up replaces; this copy stays whole for the
      // length of the build.
      const data::TSatrib a = *atrib;
      tipoControle_ = UpperCase(a.TipoControle);
      const QString hint = QString::fromStdString(a.hint);
      auto* layout = static_cast<QVBoxLayout*>(this->layout());
      if (tipoControle_ != "CHECKBOX") {
        label_ = new TJUVcxLabel(this);
        label_->setFont(font());
        label_->setContentsMargins(0, 1, 0, 0);
        label_->setText(QString::fromStdString(CaptionDoCampo(a)));
        label_->setToolTip(hint);
        layout->addWidget(label_, 0, Qt::AlignTop);
      }
      bool preenche = false, embaixo = false;
      const std::string& k = tipoControle_;
      if (k == "SPINEDIT") {
        try {
          campo_ = new TJUVcxDBSpinEdit(this);
        } catch (const std::exception& e) {
          util::MsgInfo(e.what(), 396, 860);
        }
      } else if (k == "CHECKBOX") {
        try {
          // The definition holds two values: "S;N" passes "S" and then "N" to the check box. A
          // missing part is passed as an empty string.
          const std::vector<std::string> v = Partes(a.PropriedadeControle, ";");
          auto* check = new TJUVcxDBCheckBox(v[1], v[2], this);
          check->DisplayChecked = "Sim";
          check->DisplayUnchecked = "Não";
          check->setText(QString::fromStdString(CaptionDoCampo(a)));
          check->setLayoutDirection(Qt::LeftToRight);
          campo_ = check;
          embaixo = true;
        } catch (const std::exception& e) {
          util::MsgInfo(e.what(), 396, 860);
        }
      } else if (k == "LISTA") {
        auto* lista = new TJUVcxDBImageComboBox(this);
        for (const data::TSListaLookup& item : a.ValoresLista) lista->AdicionaItem(item.Texto, item.Valor);
        campo_ = lista;
      } else if (k == "PESQUISA") {
        auto* edit = new TJUVcxDBButtonEdit(this);
        xActionPesquisa_ = edit->Botao();
        const int img = util::Globais().XImgPesquisa;
        if (img > 0 && GlobaisUi().XListaImagens) edit->Botao()->setIcon(ImagemFramework(img));
        edit->aoClicar = [this] { Pesquisa(); };
        // Alt+Down triggers the same action as the button, so both go through aoClicar. The
        // shortcut works while this edit has the focus, not from elsewhere on the form.
        auto* altBaixo = new QAction(edit);
        altBaixo->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Down));
        altBaixo->setShortcutContext(Qt::WidgetShortcut);
        connect(altBaixo, &QAction::triggered, edit->Botao(), &QAction::trigger);
        edit->addAction(altBaixo);
        campo_ = edit;
      } else if (k == "DATA" || k == "DATAHORA") {
        auto* data = new TJUVcxDBDateEdit(this);
        data->Set_DataEHora(k == "DATAHORA");
        campo_ = data;
      } else if (k == "HORA") {
        auto* hora = new TJUVcxDBTimeEdit(this);
        hora->setDisplayFormat(QStringLiteral("HH:mm"));
        campo_ = hora;
      } else if (k == "MEMO") {
        campo_ = new TJUVcxDBMemo(this);
        preenche = true;
      } else if (k == "RTF") {
        auto* rich = new TJUVcxDBRichEdit(this);
        xAcRTF_ = new QAction(QStringLiteral("..."), rich);
        xAcRTF_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Down));
        xAcRTF_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(xAcRTF_, &QAction::triggered, this, [this] { AbreEditorRTF(); });
        rich->addAction(xAcRTF_);
        auto* botao = new QToolButton(rich);
        botao->setDefaultAction(xAcRTF_);
        botao->setObjectName(QStringLiteral("BotaoRTF"));
        rich->setCornerWidget(botao);
        campo_ = rich;
        preenche = true;
      } else if (k == "LOOKUPCOMBOBOX") {
        auto* combo = new TJUVcxDBComboBox(this);
        // Assigned before CriaLookup, which throws on an incomplete definition: LimpaControles can
        // then still delete the combo box. The throw also leaves XJaFoiCriadoComponentes false, so
        // the next activation tries again.
        campo_ = combo;
        CriaLookup(a, *combo);
      } else if (k == "IMAGEM") {
        auto* imagem = new TJUVcxDBImage(this);
        // The mode is converted by its number, so the enum has to keep the same order as
        // StrToModoAjusteImagem. A name that is not recognised leaves the image at its own size,
        // the default mode.
        if (const auto modo = util::StrToModoAjusteImagem(a.PropriedadeControle))
          imagem->SetFitMode(static_cast<ModoAjusteImagem>(*modo));
        campo_ = imagem;
        preenche = true;
      } else if (k.empty()) {
        // Only a blank control type chooses by the field's type. A type that is not blank and
        // matches no branch creates no editor, and just the label appears.
        if (TipoNumerico(a.Tipo))
          campo_ = new TJUVcxDBCalcEdit(this);
        else
          campo_ = new TJUVcxDBTextEdit(this);
      }
      if (campo_) {
        campo_->setToolTip(hint);
        campo_->setFont(font());
        campo_->setContentsMargins(0, 1, 0, 0);
        // Three placements: an editor that fills takes all the height left; a check box has the
        // stretch above it and sits at the bottom, level with editors that have a label; the
        // others sit under their label with the stretch below.
        if (preenche) {
          campo_->setMinimumHeight(21);
          layout->addWidget(campo_, 1);
        } else if (embaixo) {
          layout->addStretch(1);
          layout->addWidget(campo_, 0, Qt::AlignBottom);
        } else {
          layout->addWidget(campo_, 0, Qt::AlignTop);
          layout->addStretch(1);
        }
        // In an editable combo box the inner line edit can receive the events, so the filter is
        // installed on both; eventFilter treats them as one editor.
        campo_->installEventFilter(this);
        if (auto* combo = qobject_cast<QComboBox*>(campo_); combo && combo->lineEdit())
          combo->lineEdit()->installEventFilter(this);
        // What the user typed is checked when the editor is left; a value
        // only shown is not.
        QLineEdit* linha = qobject_cast<QLineEdit*>(campo_);
        if (auto* combo = qobject_cast<QComboBox*>(campo_)) linha = combo->lineEdit();
        if (linha) connect(linha, &QLineEdit::textEdited, this, [this] { digitado_ = true; });
        AplicaSomenteLeituraEditor();
        // The field name goes in before the source, so the editor already knows its field when the
        // data reaches it.
        NoEditor(campo_, [this](auto& c) {
          c.SetDataField(vinculo_.DataField());
          c.SetDataSource(vinculo_.DataSource());
        });
        if (!preenche) campo_->setFixedHeight(24);
        AplicaSkinEstiloEdit(campo_);
        campo_->show();
      }
      // Set even when the control type gave no editor, so the build is not tried again at each
      // activation.
      XJaFoiCriadoComponentes = true;
    }
  }
  // Also reached when the field was not found in the dictionary, so a handler has to allow for a
  // control without an editor. The early returns at the top do not fire it.
  if (OnDepoisCriarControles) OnDepoisCriarControles(*this);
}

void TJUVControle::AplicaSomenteLeituraEditor() {
  if (!campo_) return;
  const data::TSatrib* atrib = Atributo();
  // The dictionary gives the starting value, and the two forced modes override it in either
  // direction. Without an attribute the editor is writable unless forced.
  bool valor = atrib && atrib->SomenteLeitura;
  if (tipoReadOnly_ == TTipoReadOnly::troForcarReadOnlyTrue) valor = true;
  if (tipoReadOnly_ == TTipoReadOnly::troForcarReadOnlyFalse) valor = false;
  NoEditor(campo_, [valor](auto& c) { c.SetReadOnly(valor); });
}

void TJUVControle::Set_TipoReadOnly(TTipoReadOnly valor) {
  tipoReadOnly_ = valor;
  AplicaSomenteLeituraEditor();
}

void TJUVControle::Set_TipoDoDisplay(TTipoDisplay valor) {
  tipoDisplay_ = valor;
  const data::TSatrib* atrib = Atributo();
  if (!atrib) return;
  const std::string caption = CaptionDoCampo(*atrib);
  if (tipoControle_ == "CHECKBOX") {
    if (auto* check = dynamic_cast<QCheckBox*>(campo_)) check->setText(QString::fromStdString(caption));
  } else {
    SetLabelCaptionAndHint(caption, atrib->hint);
  }
}

bool TJUVControle::eventFilter(QObject* objeto, QEvent* e) {
  if (e->type() == QEvent::KeyPress && campo_ && objeto == campo_) {
    auto* tecla = static_cast<QKeyEvent*>(e);
    const bool enter = tecla->key() == Qt::Key_Return || tecla->key() == Qt::Key_Enter;
    const bool multilinha = dynamic_cast<QPlainTextEdit*>(campo_) || dynamic_cast<QTextEdit*>(campo_);
    // Plain Return moves to the next control and is consumed here. Multi-line editors keep it for
    // a line break.
    if (enter && !multilinha && tecla->modifiers() == Qt::NoModifier) {
      focusNextPrevChild(true);
      return true;
    }
  }
  // A combo box and its line edit both see the focus go: the editor is
  // entered and left once. Opening the drop-down or a box is no leaving.
  if ((e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) && campo_) {
    const Qt::FocusReason motivo = static_cast<QFocusEvent*>(e)->reason();
    auto* combo = qobject_cast<QComboBox*>(campo_);
    const bool doEditor = objeto == campo_ || (combo && objeto == combo->lineEdit());
    if (doEditor && e->type() == QEvent::FocusIn && motivo != Qt::PopupFocusReason && !noEditor_) {
      noEditor_ = true;
      // Each entry starts afresh, so leaving checks only what was typed during this stay. A check
      // that failed earlier is remembered apart, in naoVerificado_.
      digitado_ = false;
    } else if (doEditor && e->type() == QEvent::FocusOut && motivo != Qt::PopupFocusReason &&
               motivo != Qt::ActiveWindowFocusReason && noEditor_) {
      // Focus that went to a child of the editor is still inside it. No focus widget at all counts
      // as having left.
      const QWidget* foco = QApplication::focusWidget();
      if (!foco || (foco != campo_ && !campo_->isAncestorOf(foco))) {
        noEditor_ = false;
        AoSairDoEditor();
      }
    }
  }
  return QGroupBox::eventFilter(objeto, e);
}

void TJUVControle::AoSairDoEditor() {
  // An accepted text, or an editor that disappeared during the check, ends here. Otherwise the
  // focus is sent back below.
  if (VerificaDigitado() || !campo_) {
    // The check over, the list is read again at its next opening.
    if (queryLookup_) {
      queryLookup_->Close();
      // Run later because the focus is still changing. By then the editor may have been rebuilt or
      // entered again, so everything is looked up anew.
      QTimer::singleShot(0, this, [this] {
        auto* combo = qobject_cast<QComboBox*>(campo_);
        // Back in the editor, or its list open: the items stay.
        if (!combo || !queryLookup_ || noEditor_ || combo->view()->isVisible()) return;
        // Clearing the items can empty the line edit as well, so the text shown is kept aside and
        // put back.
        const QString texto = combo->currentText();
        combo->clear();
        combo->setEditText(texto);
      });
    }
    return;
  }
  // The focus stays for a correction (a click elsewhere moved it on).
  QTimer::singleShot(0, this, [this] {
    if (campo_) VoltaOFoco(*campo_);
  });
}

// True means the user may go on. False means the value was refused, or, with `noPost`, that it
// could not be checked. Lookup combo boxes and search edits have a check; other editors are
// accepted as they are.
bool TJUVControle::VerificaDigitado(bool noPost) {
  if (!digitado_ && !naoVerificado_) return true;
  // Cleared before the check: a message box shown during it can move the focus and lead back here,
  // and the same text would otherwise be checked twice.
  digitado_ = false;
  try {
    bool aceito = true;
    if (auto* combo = qobject_cast<QComboBox*>(campo_); combo && queryLookup_) {
      // The rows of now: the list may not have been opened.
      AbreListaLookup();
      aceito = ValidaLookup(combo->currentText());
    } else if (tipoControle_ == "PESQUISA") {
      aceito = VerificaCodigoPesquisa();
    }
    naoVerificado_ = false;
    return aceito;
  } catch (const std::exception& e) {
    // Not checked: the value stays, the user may move on and the post
    // checks again (and waits while it cannot).
    naoVerificado_ = true;
    vinculo_.Registra(TextoParaLog(e.what()));
    Aviso(e.what());
    // A failed check lets the user leave the editor but holds back a post: the result is true on
    // leaving and false when `noPost` is set.
    return !noPost;
  }
}

void TJUVControle::AntesDoPost() {
  // A post can come while the cursor is still in the editor, for example from a shortcut, before
  // any focus change has checked the text. Text typed there and earlier failed checks are dealt
  // with now.
  if (!(noEditor_ && digitado_) && !naoVerificado_) return;
  // By this point VerificaDigitado has already told the user the reason, so the exception only has
  // to stop the post.
  if (!VerificaDigitado(true)) throw DataSetAbort();
}

// ---- the lookup combo box ---------------------------------------------------------------

void TJUVControle::CriaLookup(const data::TSatrib& atrib, TJUVcxDBComboBox& combo) {
  // The definition is split at "|": [1] is the result column listed, [2] the query and [3] the
  // local=remote pairs to copy, all three required. Parts [4] to [7] describe an additional search
  // by table, search name, condition and screen type. [8] to [10] describe a further button:
  // "Sim", image number and tool tip.
  int total = 0;
  const std::vector<std::string> p = Partes(atrib.PropriedadeControle, "|", &total);
  queryLookup_ = std::make_unique<data::VYNQuery>(data::XConexaoPadrao(), "fdQueryLookup");
  combo.setEditable(true);
  // Text confirmed by the user must not become a list item, because ValidaLookup takes an item to
  // be a row of the query.
  combo.setInsertPolicy(QComboBox::NoInsert);
  if (Trim(p[1]).empty() || Trim(p[2]).empty() || Trim(p[3]).empty()) throw std::runtime_error("Erro definindo lookup");
  xLookupCampoPesquisa_ = p[1];
  XLookupQuery_ = p[2];
  XLookupCamposRetorno_ = p[3];
  if (total >= 5 && !p[4].empty() && !p[5].empty()) {
    xLookupTabelaPesquisa_ = p[4];
    xLookupNomePesquisa_ = p[5];
    xLookupCondicaoPesquisa_ = p[6];
    xLookupTipoPesquisa_ = p[7];
    QAction* b =
        combo.lineEdit()->addAction(ImagemFramework(util::Globais().XImgPesquisa), QLineEdit::TrailingPosition);
    b->setToolTip(QStringLiteral("Pesquisa adicional"));
    // The Tag property does two jobs: BotoesLookup uses it to tell these buttons from other
    // actions of the line edit, and BotaoLookupClick uses its number to choose what to do.
    b->setProperty("Tag", 1);
    connect(b, &QAction::triggered, this, [this, b] { BotaoLookupClick(b); });
  }
  if (total > 7 && p[8] == "Sim") {
    const int imagem = total > 8 ? StrToIntDef(p[9], 0) : 0;
    QAction* b = combo.lineEdit()->addAction(ImagemFramework(imagem), QLineEdit::TrailingPosition);
    b->setProperty("Tag", 2);
    if (total > 9) b->setToolTip(QString::fromStdString(p[10]));
    connect(b, &QAction::triggered, this, [this, b] { BotaoLookupClick(b); });
  }
  // The rows are read just before the list opens, so they follow the current values of the record.
  // An error is shown here and the list opens with whatever it holds.
  combo.AntesDeAbrir = [this] {
    try {
      AbreListaLookup();
    } catch (const std::exception& e) {
      Aviso(e.what());
    }
  };
  // A choice from the list, or a text that names an item once the editor
  // is left (the combo box tells both): checked against the rows of now,
  // unless it is what the field holds.
  connect(&combo, &QComboBox::activated, this, [this, c = &combo](int) {
    if (vinculo_.MesmoValor(Value(c->currentText().toStdString()))) {
      digitado_ = false;
      return;
    }
    // Without this mark VerificaDigitado would return at once, since choosing from the list is not
    // typing.
    digitado_ = true;
    VerificaDigitado();
  });
}

std::vector<QAction*> TJUVControle::BotoesLookup() const {
  std::vector<QAction*> botoes;
  if (auto* combo = qobject_cast<QComboBox*>(campo_); combo && combo->lineEdit() && queryLookup_)
    for (QAction* a : combo->lineEdit()->actions())
      if (a->property("Tag").isValid()) botoes.push_back(a);
  return botoes;
}

// Runs the query again with parameters taken from the current record and refills the list. Both
// the opening of the list and ValidaLookup rely on it, so exceptions are left to the callers.
void TJUVControle::AbreListaLookup() {
  auto* combo = qobject_cast<QComboBox*>(campo_);
  if (!queryLookup_ || !combo) return;
  DataSet* ds = vinculo_.Dados();
  queryLookup_->Close();
  // Taken afresh at each opening, so a default connection set after the editor was built is used.
  queryLookup_->SetConnection(data::XConexaoPadrao());
  queryLookup_->SetSQL(XLookupQuery_);
  queryLookup_->Parameters() = ParametrosLookup(XLookupQuery_, ds);
  const MemTable& linhas = queryLookup_->Open();
  // Refilling the combo box can make its first item current and so replace the text; what the user
  // typed is kept and put back at the end.
  const QString texto = combo->currentText();
  combo->clear();
  const auto coluna = linhas.FindColumn(xLookupCampoPesquisa_);
  for (size_t i = 0; coluna && i < linhas.RowCount(); ++i)
    combo->addItem(QString::fromStdString(linhas.Get(i, *coluna).AsString()));
  combo->setEditText(texto);
}

void TJUVControle::CopiaRetorno(const std::vector<std::pair<std::string, std::string>>& pares, const DataSet& remoto,
                                bool comEvento) {
  DataSet* ds = vinculo_.Dados();
  if (!ds) return;
  for (const auto& [local, nomeRemoto] : pares) {
    const Field& r = remoto.FieldByName(nomeRemoto);
    Field& l = ds->FieldByName(local);
    // With `comEvento` each value is written even when it is equal, and the handler is told for
    // each pair. Without it equal values leave the dataset out of edit.
    if (comEvento || l.AsValue() != r.AsValue()) {
      PoeEmEdicao(*ds);
      l.SetValue(r.AsValue());
    }
    if (comEvento && OnDepoisPesquisa) OnDepoisPesquisa(*this, vinculo_.DataField(), r.AsString());
  }
}

// Checks the text against the rows AbreListaLookup has just read, and writes or clears the fields
// to match. Without an active dataset there is nothing to check and the text is accepted.
bool TJUVControle::ValidaLookup(const QString& texto) {
  auto* combo = qobject_cast<QComboBox*>(campo_);
  DataSet* ds = vinculo_.Dados();
  if (!queryLookup_ || !combo || !ds || !ds->Active()) return true;
  const auto pares = Pares(XLookupCamposRetorno_, ",;");
  const MemTable& linhas = queryLookup_->Result();
  const auto coluna = linhas.FindColumn(xLookupCampoPesquisa_);
  // The text has to be found both among the items and in the rows. Anything else gives -1 and is
  // treated as not found.
  const long linha = combo->findText(texto) >= 0 && coluna ? LinhaLookup(linhas, xLookupCampoPesquisa_, texto) : -1;
  // A blank text is a valid way to empty the field: it also gives linha = -1 and clears the return
  // fields, but shows no message and is accepted. "XYZ" without a row clears them too and is
  // refused.
  const bool naoExiste = linha < 0 && !texto.trimmed().isEmpty();
  if (linha < 0) {
    combo->setEditText(QString());
    // Clearing is allowed only in an edit under way or where the source may start one; otherwise
    // the record stays untouched and the text is taken back from it below.
    if (Editando(*ds) || vinculo_.DataSource()->AutoEdit) {
      PoeEmEdicao(*ds);
      // The bound field is cleared by itself because the return pairs need not include it.
      if (Field* f = vinculo_.Campo()) f->Clear();
      AplicaRetornoLookup(*ds, pares, linhas, -1);
    }
  } else {
    AplicaRetornoLookup(*ds, pares, linhas, linha);
  }
  // The text is read back from the field, so the editor shows what the record holds and not what
  // was typed.
  const Value atual = vinculo_.Valor();
  combo->setEditText(atual.IsNull() ? QString() : QString::fromStdString(atual.AsString()));
  if (naoExiste) util::MsgInfo(kCodigoNaoEncontrado, 396, 860);
  return !naoExiste;
}

void TJUVControle::BotaoLookupClick(QAction* botao) {
  DataSet* ds = vinculo_.Dados();
  // The buttons do nothing unless the dataset is already being edited; a click does not start an
  // edit.
  if (!botao || !ds || !Editando(*ds)) return;
  const int tag = botao->property("Tag").toInt();
  if (tag == 1) PesquisaAdicional();
  if (tag == 2 && OnBotoesAdicionaisClick) OnBotoesAdicionaisClick(botao, tag);
}

namespace {
// The search component of a search-screen type on `tabela` (none for a
// blank type).
std::unique_ptr<TPesquisaGeral> ComponentePesquisa(const std::string& dono, const std::string& tipoTela,
                                                   data::TTB& tabela) {
  if (tipoTela.empty()) return nullptr;
  if (!data::XConexaoPadrao()) throw std::runtime_error("Connection não atribuido em funcoes");
  if (!data::XTBEmpresa()) throw std::runtime_error("XTBEmpresa não atribuido em funcoes");
  const std::optional<TTTelaPesquisa> tipo = TTTelaPesquisaDeNome(tipoTela);
  // A kind of no window is told, not taken for the product search.
  if (!tipo) util::MsgInfo("Tipo de tela de pesquisa desconhecido: " + tipoTela, 396, 860);
  std::unique_ptr<TPesquisaGeral> pesquisa = tipo ? CriaPesquisaJUV(*tipo, &tabela) : nullptr;
  if (!pesquisa) {
    RegisterLog::Log(dono + ": sem componente de pesquisa para " + tipoTela, LogColor::clRed);
    return nullptr;
  }
  pesquisa->SetConnection(data::XConexaoPadrao());
  pesquisa->_TBEmpresa = data::XTBEmpresa();
  // The table gets a plain pointer while the caller owns the object. Callers declare the table
  // first, so the search component is destroyed before it, and they reset this pointer at the end
  // for that reason.
  tabela.Set_Pesquisa(pesquisa.get());
  return pesquisa;
}

// A search table on the default connection, indexed on its primary index.
std::unique_ptr<data::TTB> TabelaDePesquisa(const std::string& dono, const std::string& tabela) {
  auto tb = std::make_unique<data::TTB>(dono + "_pesquisa");
  tb->SetConnection(data::XConexaoPadrao());
  tb->SetTableName(tabela);
  return tb;
}
// Has to run after the caller has filled _Filtro2 and its parameters: Loaded comes last, once the
// filter and index are set. A table not found in the dictionary keeps its index unset.
void PreparaPesquisa(data::TTB& tb) {
  tb.SetSqlFiltered(true);
  const auto dic = data::XTabelasSistema();
  if (const int pos = dic->PosTabela(tb.TabelaSemDB()); pos >= 0)
    tb.SetIndexFieldNamesTB(dic->Tabelas()[pos].IndicePrimario);
  tb._TabelaVaziaPrimeiraExecucao = false;
  tb.Loaded();
}
}  // namespace

// Copies through the same return pairs as the list, this time from the search table, so the remote
// names in the definition have to exist there as well. Equal values are not written and no event
// is fired.
void TJUVControle::PesquisaAdicional() {
  const std::string dono = NomeDoControle(*this);
  auto tb = TabelaDePesquisa(dono, xLookupTabelaPesquisa_);
  tb->_Filtro2 = xLookupCondicaoPesquisa_;
  PreparaPesquisa(*tb);
  const std::unique_ptr<TPesquisaGeral> pesquisa = ComponentePesquisa(dono, xLookupTipoPesquisa_, *tb);
  if (tb->Pesquisa(xLookupNomePesquisa_, util::Globais().XCodEmpresa))
    CopiaRetorno(Pares(XLookupCamposRetorno_, ",;"), *tb, false);
  tb->Set_Pesquisa(nullptr);
}

bool PesquisaDefinida(const std::string& dono, DataSet& ds, const std::string& definicao, const std::string& filtro,
                      const std::function<void(const std::string&)>& aoCopiar) {
  // The definition is split at "|": [1] is the table, [2] the local=remote pairs to copy back, [3]
  // the search name, [4] the screen type and [5] the remote=local pairs that filter. Note that the
  // two lists of pairs run in opposite directions.
  const std::vector<std::string> p = Partes(definicao, "|");
  auto tb = TabelaDePesquisa(dono, p[1]);
  tb->_Filtro2 = filtro;
  // The bound record's values are bound as parameters, never written into the text.
  int n = 0;
  // Adds one condition per pair after the caller's filter. "EMPRESA=COD_EMP;TIPO=TIPO" gives
  // "EMPRESA = :pJuvFiltro1 and TIPO = :pJuvFiltro2", with the values of COD_EMP and TIPO from the
  // current record.
  for (const auto& [remoto, local] : Pares(p[5], ";")) {
    const std::string param = "pJuvFiltro" + std::to_string(++n);
    if (!tb->_Filtro2.empty()) tb->_Filtro2 += " and ";
    tb->_Filtro2 += remoto + " = :" + param;
    BindCampo(tb->_Filtro2Params, param, ds.FieldByName(local));
  }
  PreparaPesquisa(*tb);
  const std::unique_ptr<TPesquisaGeral> pesquisa = ComponentePesquisa(dono, p[4], *tb);
  bool escolhido = false;
  // Without a search name the table's own search is opened, on the table
  // opened empty as the lookup edit's.
  if (Trim(p[3]).empty() && !Trim(p[1]).empty()) tb->TabelaVazia();
  if (!Trim(p[1]).empty() && tb->Pesquisa(p[3], util::Globais().XCodEmpresa)) {
    escolhido = true;
    // The record enters edit only after a row was chosen; cancelling the search reaches neither
    // this nor the copying.
    PoeEmEdicao(ds);
    for (const auto& [local, remoto] : Pares(p[2], ";")) {
      const Field& r = tb->FieldByName(remoto);
      ds.FieldByName(local).SetValue(r.AsValue());
      if (aoCopiar) aoCopiar(r.AsString());
    }
  }
  tb->Set_Pesquisa(nullptr);
  return escolhido;
}

// Tells whether the typed code exists in the search table of the definition. No value means it
// cannot be told, because the definition names no table or has no pair for this field;
// VerificaCodigoPesquisa then accepts the text.
std::optional<bool> CodigoDaPesquisaExiste(DataSet& ds, const std::string& campo, const std::string& definicao,
                                           const std::string& texto) {
  const std::vector<std::string> p = Partes(definicao, "|");
  if (Trim(p[1]).empty()) return std::nullopt;
  std::string remoto;
  // Finds which remote column the bound field is copied from, ignoring letter case. If the field
  // appears in several pairs the last one counts.
  for (const auto& [local, r] : Pares(p[2], ";"))
    if (SameText(local, campo)) remoto = r;
  if (remoto.empty()) return std::nullopt;
  data::TJUVConnection* conexao = data::XConexaoPadrao();
  if (!conexao) throw data::DatabaseError("the query fdQueryCodigo has no connection");
  // The definition's names, as every name from the dictionary goes into a
  // statement.
  const data::SqlDialect& dialeto = conexao->Dialect();
  // The search table's own types read the code ("12abc" is no number).
  data::TTB tabela("pesquisa_" + campo);
  tabela.SetTableName(Trim(p[1]));
  data::Params params;
  std::string condicao = tabela.ComparacaoDaChave(remoto, "pJuvCodigo", texto, params);
  // When the comparison bound the code as a parameter, the condition is written again with the
  // column name in the dialect's form. When it bound none, the condition it returned is used as it
  // stands.
  if (params.Find("pJuvCodigo")) condicao = data::NomeSql(dialeto, remoto) + " = :pJuvCodigo";
  int n = 0;
  // The same record filters as in PesquisaDefinida, so a code that exists only outside them counts
  // as not found.
  for (const auto& [r, local] : Pares(p[5], ";")) {
    const std::string param = "pJuvFiltro" + std::to_string(++n);
    condicao += " and " + data::NomeSql(dialeto, r) + " = :" + param;
    BindCampo(params, param, ds.FieldByName(local));
  }
  data::VYNQuery query(conexao, "fdQueryCodigo");
  query.SetSQL("select count(*) from " + data::NomeSql(dialeto, Trim(p[1])) + " where " + condicao);
  query.Parameters() = params;
  const MemTable& linhas = query.Open();
  return linhas.RowCount() > 0 && linhas.Get(0, 0).AsInteger() > 0;
}

bool TJUVControle::VerificaCodigoPesquisa() {
  auto* edit = qobject_cast<QLineEdit*>(campo_);
  DataSet* ds = vinculo_.Dados();
  const data::TSatrib* atrib = Atributo();
  if (!edit || !ds || !ds->Active() || !atrib) return true;
  const std::string texto = edit->text().toStdString();
  if (Trim(texto).empty()) return true;
  if (!data::XConexaoPadrao()) throw std::runtime_error("Connection não atribuido em funcoes");
  const std::optional<bool> existe = CodigoDaPesquisaExiste(*ds, vinculo_.DataField(), atrib->PropriedadeControle, texto);
  // Refused only when the code is known to be missing; a check that cannot be made counts as
  // accepted.
  if (!existe || *existe) return true;
  util::MsgInfo(kCodigoNaoEncontrado, 396, 860);
  // The field is cleared only in an edit under way. If that fails it is logged, and the text is
  // emptied and refused all the same.
  if (Editando(*ds)) {
    try {
      if (Field* f = vinculo_.Campo()) f->Clear();
    } catch (const std::exception& e) {
      vinculo_.Registra(TextoParaLog(e.what()));
    }
  }
  edit->clear();
  return false;
}

// ---- the search button -----------------------------------------------------------------

void TJUVControle::Pesquisa() {
  // With a source, the dataset has to be active and either in edit or allowed to start one; it is
  // put in edit before the search opens.
  data::TDS* fonte = vinculo_.DataSource();
  DataSet* ds = vinculo_.Dados();
  if (fonte) {
    if (!ds || !ds->Active()) return;
    if (!fonte->AutoEdit && !Editando(*ds)) return;
    PoeEmEdicao(*ds);
  }
  std::string filtro;
  // Called before the table check, so the handler also runs for a query dataset, where no search
  // follows. What it leaves in `filtro` becomes the first condition of the search.
  if (OnAntesInicarPesquisa) OnAntesInicarPesquisa(*this, vinculo_.DataField(), filtro);
  if (!dynamic_cast<data::TTB*>(ds)) return;
  const data::TSatrib* atrib = Atributo();
  if (!atrib) return;
  PesquisaDefinida(NomeDoControle(*this), *ds, atrib->PropriedadeControle, filtro, [this](const std::string& valor) {
    if (OnDepoisPesquisa) OnDepoisPesquisa(*this, vinculo_.DataField(), valor);
  });
}

void TJUVControle::AbreEditorRTF() {
  std::unique_ptr<TVYNWord> editor = CriaVYNWord();
  if (!editor) {
    RegisterLog::Log(NomeDoControle(*this) + ": editor de texto do sistema não instalado", LogColor::clRed);
    return;
  }
  editor->Executa(vinculo_.DataSource(), vinculo_.DataField());
}

void TJUVControle::NomeiaAutomatico() {
  auto* tb = dynamic_cast<data::TTB*>(vinculo_.Dados());
  if (!_NomeDoComponenteAutomatico || !tb) return;
  const QString base = QString::fromStdString("JuvCtrl_" + tb->TabelaSemDB() + "_" + vinculo_.DataField());
  if (base == objectName()) return;
  QWidget* form = window();
  // This control's own name does not count as taken, so repeated calls are stable: with
  // JuvCtrl_CLIENTE_COD held by another control, this one becomes JuvCtrl_CLIENTE_COD1 and keeps
  // that name next time.
  auto usado = [&](const QString& nome) {
    for (QObject* o : form->findChildren<QObject*>(nome))
      if (o != this) return true;
    return false;
  };
  QString nome = base;
  for (int i = 1; usado(nome); ++i) nome = base + QString::number(i);
  if (auto* item = Ancestral<TdxLayoutItem>(this)) item->setObjectName("lyt_" + nome);
  setObjectName(nome);
  vinculo_.SetNome(nome.toStdString());
}

// ---- TJUVcxPageControl ---------------------------------------------------------------------

TJUVcxPageControl::TJUVcxPageControl(QWidget* pai) : QTabWidget(pai) {
  // Qt sends this signal for the first page added too, so the first page is built without a click.
  connect(this, &QTabWidget::currentChanged, this, [this](int) { AoMudarPagina(); });
}

// Tag 1 marks a page whose controls have been built. A page never marked reads as 0.
int TJUVcxPageControl::Tag(const QWidget* pagina) { return pagina ? pagina->property("Tag").toInt() : 0; }
void TJUVcxPageControl::SetTag(QWidget* pagina, int tag) {
  if (pagina) pagina->setProperty("Tag", tag);
}

void TJUVcxPageControl::SetActivePageIndex(int indice) {
  // Qt sends no change signal when the index stays the same, so the page is handled directly.
  // ConstroiPagina relies on this to start a nested page control on its current page.
  if (indice == currentIndex())
    AoMudarPagina();
  else
    setCurrentIndex(indice);
}

void TJUVcxPageControl::AoMudarPagina() {
  QWidget* pagina = currentWidget();
  if (!pagina || Tag(pagina) == 1) return;
  // An outer page not shown yet builds this one when it is.
  if (QWidget* externa = PaginaQueContem(this); externa && Tag(externa) != 1) return;
  // Run from the event loop, so controls added to the page in the same call as the page itself are
  // already there when it is built.
  QTimer::singleShot(0, this, [this] { ConstroiPagina(); });
}

void TJUVcxPageControl::ConstroiPagina() {
  // The page is read again because the user may have changed it since the call was queued; a page
  // already built is left alone.
  QWidget* pagina = currentWidget();
  if (!pagina || Tag(pagina) == 1) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Marked before its contents are handled: a nested page control looks at this mark in
  // AoMudarPagina and would otherwise put off its own page.
  SetTag(pagina, 1);
  auto trata = [](QWidget* w) {
    if (auto* c = dynamic_cast<TJUVControle*>(w))
      c->ForcarCriarComponentes();
    else if (auto* p = dynamic_cast<TJUVcxPageControl*>(w))
      p->SetActivePageIndex(p->currentIndex());
  };
  // Only direct children of the page are handled, plus the items of a layout control among them.
  // Subclasses of the two control types are accepted here through the casts in trata.
  for (QWidget* w : pagina->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (auto* layout = dynamic_cast<TJUVdxLayoutControl*>(w)) {
      // The item class has no meta-object of its own: findChildren cannot tell it.
      for (QWidget* filho : layout->findChildren<QWidget*>()) {
        auto* item = dynamic_cast<TdxLayoutItem*>(filho);
        QWidget* c = item ? item->Control() : nullptr;
        // findChildren goes down into nested layout controls as well; items whose nearest layout
        // control is another one are left out.
        if (!c || Ancestral<TJUVdxLayoutControl>(item) != layout) continue;
        // The exact type is required for layout items, unlike direct children: a subclass of
        // either control is not built from here.
        if (typeid(*c) == typeid(TJUVControle) || typeid(*c) == typeid(TJUVcxPageControl)) trata(c);
      }
    } else {
      trata(w);
    }
  }
  QApplication::restoreOverrideCursor();
}

void TJUVcxPageControl::Loaded() {
  const std::string& skin = util::Globais().XNomeSkin;
  if (!skin.empty()) AplicaFolha(*this, skin);
}

// The caption has to match exactly, and the first match wins. Moving to another page goes through
// the change signal, so the page found is also built if it was not yet.
bool TJUVcxPageControl::FindTabByCaption(const QString& pCaption) {
  for (int i = 0; i < count(); ++i)
    if (tabText(i) == pCaption) {
      setCurrentIndex(i);
      return true;
    }
  return false;
}

}  // namespace vyn::ui
