/*
 * Gives the cells of a grid view their editors, built from the data dictionary's attributes of the
 * columns. CarregarPropriedadeCases turns the attributes into editor properties, which the
 * delegate keeps by upper-case field name and uses both to paint a cell's text and to create its
 * editor. A value reaches the editor through MostraNoEditor and returns through GravaDoEditor,
 * which puts the dataset in edit only for a changed value. Lookups, searches and rich text run in
 * the grid's own functions, which work on the active view. ConfiguraEditores must come first for a
 * view, since the properties are loaded into the delegate it installs.
 */
#include "framework/ui/grid/grid_editores.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimeEdit>
#include <QTimer>

#include <exception>
#include <stdexcept>
#include <utility>

#include "core/regional.h"
#include "core/register_log.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/dictionary/precisao_sistema.h"
#include "framework/data/tb/tb.h"
#include "framework/ui/controls/controles_comum.h"
#include "framework/ui/controls/controles_data.h"
#include "framework/ui/controls/juv_controle.h"
#include "framework/ui/controls/rotinas_controles.h"
#include "framework/ui/globais_ui.h"
#include "framework/ui/grid/grid_linha_nova.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/util/globais.h"
#include "framework/util/interface_rotinas.h"
#include "framework/util/notifier.h"

namespace vyn::ui {

namespace {

constexpr const char* kComboBox = "TcxComboBoxProperties";
constexpr const char* kPropriedadeLookup = "vynLookupValida";

void Registra(const std::string& texto) { RegisterLog::Log("Grade: " + texto, LogColor::clRed); }

// The parts of `texto` at `separador`, from 0.
std::vector<std::string> Separa(const std::string& texto, char separador) {
  std::vector<std::string> partes;
  size_t inicio = 0;
  // The <= gives one last part when the text ends in a separator: "S;" yields "S" and "", and an
  // empty text yields one empty part. Callers rely on this when they read part 0 unchecked.
  while (inicio <= texto.size()) {
    size_t fim = texto.find(separador, inicio);
    if (fim == std::string::npos) fim = texto.size();
    partes.push_back(texto.substr(inicio, fim - inicio));
    inicio = fim + 1;
  }
  return partes;
}

// Tells whether a field can be written without calling Edit() first; setting a key counts as well.
bool EmEdicao(const DataSet& ds) {
  const DataSetState s = ds.State();
  return s == DataSetState::dsEdit || s == DataSetState::dsInsert || s == DataSetState::dsSetKey;
}

bool TipoFloat(FieldType tipo) {
  return tipo == FieldType::dtSingle || tipo == FieldType::dtDouble || tipo == FieldType::dtCurrency ||
         tipo == FieldType::dtBCD || tipo == FieldType::dtFmtBCD;
}

// Null both without a source and for a source that has no dataset, so one check is enough for the
// callers.
DataSet* DadosDaView(const TcxGridDBTableView& view) {
  return view.DataSource() ? view.DataSource()->DataSet : nullptr;
}

// The dictionary tables a view's columns are looked up in, in order.
std::vector<int> TabelasDaView(const TcxGridDBTableView& view, const std::string& tabelasCases, bool& dosCases) {
  const auto dic = data::XTabelasSistema();
  dosCases = false;
  // A dataset tied to a dictionary table is looked up in that table alone; the configured names
  // are not read and dosCases stays false.
  if (const auto* tb = dynamic_cast<const data::TTB*>(DadosDaView(view)); tb && tb->xPosTabela() >= 0)
    return {tb->xPosTabela()};
  std::vector<int> tabelas;
  if (tabelasCases.empty()) return tabelas;
  // Set even if no name is found below. The caller then takes captions from the dictionary instead
  // of keeping the view's own.
  dosCases = true;
  if (tabelasCases.find_first_of(",;") == std::string::npos) {
    if (const int pos = dic->PosTabela(tabelasCases); pos >= 0) tabelas.push_back(pos);
    return tabelas;
  }
  std::string lista = tabelasCases;
  // Commas and semicolons may be mixed: "A, B;A" becomes "A; B;A" and gives A and B, since the
  // parts are trimmed and a repeated name is dropped. Names unknown to the dictionary are left
  // out.
  std::replace(lista.begin(), lista.end(), ',', ';');
  std::vector<std::string> vistos;
  for (const std::string& parte : Separa(lista, ';')) {
    const std::string nome = UpperCase(Trim(parte));
    if (nome.empty() || std::find(vistos.begin(), vistos.end(), nome) != vistos.end()) continue;
    vistos.push_back(nome);
    if (const int pos = dic->PosTabela(nome); pos >= 0) tabelas.push_back(pos);
  }
  return tabelas;
}

// The first table that has the field wins, so the order of the configured names decides between
// tables that share a field name.
const data::TSatrib* AtributoEm(const std::vector<int>& tabelas, const std::string& campo) {
  const auto dic = data::XTabelasSistema();
  for (const int t : tabelas)
    if (const int c = dic->PosCampo(t, campo); c >= 0) return &dic->Tabelas()[t].Campos[c];
  return nullptr;
}

QString ComoTexto(const QVariant& v) { return v.isValid() ? v.toString() : QString(); }

}  // namespace

// ---- editors by control kind -------------------------------------------------------

std::optional<TPropriedadesEditor> EditorDoAtributo(const data::TSatrib& a, FieldType tipo,
                                                    const data::MascarasFloat& m) {
  // The control kind is compared as written, except for the lookup, whose case is ignored. The
  // attribute's read-only flag is set first, and the kinds that start again from defaults drop it;
  // for those the flag works through the column's focus, in CarregarPropriedadeCases.
  const std::string& k = a.TipoControle;
  TPropriedadesEditor p;
  p.ReadOnly = a.SomenteLeitura;
  if (k == "CheckBox") {
    // The property holds the checked and the unchecked value: "S;N" gives S and N, while "S" alone
    // leaves the unchecked value empty.
    const std::vector<std::string> v = Separa(a.PropriedadeControle, ';');
    p.classe = "TcxCheckBoxProperties";
    p.ValueChecked = v[0];
    p.ValueUnchecked = v.size() > 1 ? v[1] : std::string();
    p.DisplayChecked = "Sim";
    p.DisplayUnchecked = "Não";
    p.Alinhamento = Qt::AlignRight;
    p.ImmediatePost = true;
  } else if (UpperCase(k) == "LOOKUPCOMBOBOX") {
    p = {};
    p.classe = kComboBox;
    p.ImmediatePost = p.IncrementalFiltering = p.DropDownSizeable = p.PostPopupValueOnTab = true;
  } else if (k == "Pesquisa") {
    p.classe = "TcxButtonEditProperties";
    // The count matters only as more than zero when the editor is built: it adds the Alt+Down
    // shortcut.
    p.Botoes = 1;
  } else if (k == "Memo") {
    p.classe = "TcxBlobEditProperties";
  } else if (k == "Data" || k == "DataHora") {
    p = {};
    p.classe = "TcxDateEditProperties";
    p.DataHora = k == "DataHora";
  } else if (k == "Hora") {
    p = {};
    p.classe = "TcxTimeEditProperties";
  } else if (k == "RTF") {
    p.classe = "TcxRichEditProperties";
    p.Botoes = 2;
  } else if (k == "Lista") {
    p.classe = "TcxImageComboBoxProperties";
    for (const data::TSListaLookup& item : a.ValoresLista) p.Itens.emplace_back(item.Texto, item.Valor);
    p.Alinhamento = Qt::AlignLeft;
  } else if (k == "Imagem") {
    p = {};
    p.classe = "TcxImageProperties";
    // A text that names no fit mode falls back to 0.
    p.FitMode = util::StrToModoAjusteImagem(a.PropriedadeControle).value_or(0);
    p.GraphicClass = "TdxSmartImage";
  } else if (k.empty() && TipoFloat(tipo)) {
    p.classe = "TcxCalcEditProperties";
    // Only numeric fields without a control kind get here. A type not listed below keeps an empty
    // DisplayFormat, and Texto then shows the number as stored.
    const std::string t = UpperCase(a.Tipo);
    if (t == "FTSISTEMAFLOATVLUNITARIO")
      p.DisplayFormat = m.valorUnitario;
    else if (t == "FTSISTEMAFLOATPERCENTUAL")
      p.DisplayFormat = m.percentual;
    else if (t == "FTSISTEMAFLOATQUANTIDADE")
      p.DisplayFormat = m.quantidade;
    else if (t == "FTSISTEMAFATORCONVERSAO")
      p.DisplayFormat = m.fatorConversao;
    else if (t == "FTCURRENCY")
      p.DisplayFormat = ",0.00;-,0.00";
    else if (t == "FTSISTEMAFLOATDECIMAL4")
      p.DisplayFormat = m.decimal4;
  } else {
    // No editor of its own: the caller keeps the properties the column already has, or gives it a
    // plain text editor.
    return std::nullopt;
  }
  return p;
}

// The dataset's own masks come first. Each one left empty, or all five for a dataset that is no
// TTB, is made from the system's number of decimal places for that kind.
data::MascarasFloat MascarasDe(DataSet* dados) {
  data::MascarasFloat m;
  if (const auto* tb = dynamic_cast<const data::TTB*>(dados)) m = tb->Mascaras;
  const auto preenche = [](std::string& mascara, data::TipoFloatSistema tipo) {
    if (mascara.empty()) mascara = data::MascaraCasasDecimais(data::CasasDecimaisSistema(tipo));
  };
  preenche(m.valorUnitario, data::TipoFloatSistema::VlUnitario);
  preenche(m.percentual, data::TipoFloatSistema::Percentual);
  preenche(m.quantidade, data::TipoFloatSistema::Quantidade);
  preenche(m.fatorConversao, data::TipoFloatSistema::FatorConversao);
  preenche(m.decimal4, data::TipoFloatSistema::Decimal4);
  return m;
}

// ---- the delegate -------------------------------------------------------------------

TDelegateEditores::TDelegateEditores(TJUVcxGrid& grid, TcxGridDBTableView& view)
    : TDelegateFormatacao(view), grid_(grid), view_(view) {}

// The key is the upper-case name, so whoever writes to Propriedades must store it that way or the
// entry is not found here.
const TPropriedadesEditor* TDelegateEditores::DoCampo(const std::string& campo) const {
  const auto p = Propriedades.find(UpperCase(campo));
  return p == Propriedades.end() ? nullptr : &p->second;
}

// Turns a stored value into the text of the cell. With S and N as check values, S shows "Sim", N
// shows "Não" and X stays X, so data outside the expected values remain visible. A null shows
// nothing, even where the empty text is the unchecked value.
QString TDelegateEditores::Texto(const std::string& campo, const Value& valor, FieldType tipo) const {
  const TPropriedadesEditor* p = DoCampo(campo);
  const QString bruto = valor.IsNull() ? QString() : QString::fromStdString(valor.AsString());
  if (!p || valor.IsNull()) return bruto;
  if (p->classe == "TcxCheckBoxProperties") {
    if (valor.AsString() == p->ValueChecked) return QString::fromStdString(p->DisplayChecked);
    if (valor.AsString() == p->ValueUnchecked) return QString::fromStdString(p->DisplayUnchecked);
    return bruto;
  }
  if (p->classe == "TcxImageComboBoxProperties") {
    for (const auto& [texto, v] : p->Itens)
      if (v == valor.AsString()) return QString::fromStdString(texto);
    return bruto;
  }
  // The type is checked as well as the class, because the mask is applied to the value as a
  // number.
  if (p->classe == "TcxCalcEditProperties" && !p->DisplayFormat.empty() && TipoFloat(tipo))
    return QString::fromStdString(FormatFloat(p->DisplayFormat, valor.AsFloat()));
  return bruto;
}

void TDelegateEditores::initStyleOption(QStyleOptionViewItem* opcao, const QModelIndex& indice) const {
  TDelegateFormatacao::initStyleOption(opcao, indice);
  // The row and column on screen need not be those of the data, so the index is mapped to the
  // model before it is used on the dataset.
  const QModelIndex m = view_.ParaModelo(indice);
  const Field* f = m.isValid() ? view_.Modelo().CampoDaColuna(m.column()) : nullptr;
  const TPropriedadesEditor* p = f ? DoCampo(f->Name()) : nullptr;
  DataSet* ds = view_.Modelo().Dados();
  // An index may point past the last record while the data change; the text set by the base class
  // then stays.
  if (!p || !ds || !ds->Active() || static_cast<size_t>(m.row()) >= ds->RecordCount()) return;
  opcao->text = Texto(f->Name(), ds->RecordValue(static_cast<size_t>(m.row()), *f), f->DataType());
  if (p->Alinhamento) opcao->displayAlignment = p->Alinhamento | Qt::AlignVCenter;
}

// The keys that would take the cursor off the cell, post the record or copy it. eventFilter holds
// them back while the text is no value.
bool SaiDaCelula(const QKeyEvent& tecla) {
  switch (tecla.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      return true;
    default:
      break;
  }
  // The keypad flag is masked out before comparing. The comparison is exact, so Ctrl+Shift+S does
  // not count.
  const bool ctrl = (tecla.modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
  return ctrl && (tecla.key() == Qt::Key_S || tecla.key() == Qt::Key_D);
}

void TDelegateEditores::AvisaRecusado(QWidget* editor, const Field& f, const QString& texto, bool deNovo) const {
  // The text last refused is kept on the editor, so several commits of the same "1,2,3" warn once,
  // and a changed text warns again. deNovo asks for the warning in any case.
  if (!deNovo && editor->property("vynAvisado").toString() == texto) return;
  // Stored before the box opens, so that a commit arriving while it is open finds the text already
  // reported.
  editor->setProperty("vynAvisado", texto);
  // The box takes the focus from the editor, which stays open.
  const bool antes = std::exchange(avisando_, true);
  if (const auto* data = dynamic_cast<const TEditDataCelula*>(editor)) {
    // An editor with only time sections, such as HH:mm, is told of an invalid time and not of a
    // date.
    const bool temData = data->displayedSections().testAnyFlags(QDateTimeEdit::DateSections_Mask);
    util::MsgInfo(std::string(temData ? "Data inválida" : "Hora inválida") + " em " + NomeDaColuna(editor, f) + ": " +
                      texto.trimmed().toStdString(),
                  396, 860);
  } else {
    AvisaNumeroInvalido(NomeDaColuna(editor, f), texto);
  }
  // Puts back the earlier value instead of false, so a warning inside another does not end the
  // outer one's protection.
  avisando_ = antes;
}

// True means that the text is no value and the editor has to stay open, whether or not a message
// was shown this time. Editors other than dates and line edits cannot hold a wrong text and give
// false.
bool TDelegateEditores::RecusaTexto(QWidget* editor, bool deNovo) const {
  auto* edit = qobject_cast<QLineEdit*>(editor);
  const QVariant coluna = editor ? editor->property(kPropriedadeColuna) : QVariant();
  const Field* f = coluna.isValid() ? view_.Modelo().CampoDaColuna(coluna.toInt()) : nullptr;
  // Without a field there is nothing to check the text against, and a read-only editor is never
  // written, so its text must not hold the user in the cell.
  if (!f || editor->property("vynSomenteLeitura").toBool()) return false;
  // A date cell's text that is no date, as a number cell's that is no number.
  if (auto* data = dynamic_cast<TEditDataCelula*>(editor)) {
    if (data->Valor()) return false;
    AvisaRecusado(editor, *f, data->text(), deNovo);
    return true;
  }
  if (!edit || ValorDigitado(*f, edit->text())) return false;
  AvisaRecusado(editor, *f, edit->text(), deNovo);
  return true;
}

bool TDelegateEditores::eventFilter(QObject* objeto, QEvent* evento) {
  auto* editor = qobject_cast<QWidget*>(objeto);
  // This loss of focus is caused by the warning box. The base class would answer it by committing
  // and closing the editor, so the event stops here.
  if (editor && evento->type() == QEvent::FocusOut && avisando_) return true;
  // A click elsewhere leaves the cell as a key would: not over a text that
  // is no value (the delegate's own leave step would close the editor).
  if (editor && evento->type() == QEvent::FocusOut &&
      static_cast<QFocusEvent*>(evento)->reason() == Qt::MouseFocusReason && RecusaTexto(editor)) {
    // The focus is still moving at this point, so it is called back on the next turn of the event
    // loop. With the editor as context the call is dropped if the editor is gone by then.
    QTimer::singleShot(0, editor, [editor] { VoltaOFoco(*editor); });
    return true;
  }
  if (editor && evento->type() == QEvent::KeyPress) {
    auto* tecla = static_cast<QKeyEvent*>(evento);
    // A text that is no number stays for the correction: no key moves on
    // from it (nor posts, nor copies the record).
    if (SaiDaCelula(*tecla) && RecusaTexto(editor)) return true;
    const bool enter = tecla->key() == Qt::Key_Return || tecla->key() == Qt::Key_Enter;
    const bool ctrl = (tecla->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
    // The grid is offered Enter, Ctrl+S and Ctrl+D first. If it does not take the key, the base
    // class handles it below like any other.
    if (enter || (ctrl && (tecla->key() == Qt::Key_S || tecla->key() == Qt::Key_D))) {
      // What was typed goes to the record before it is posted or copied.
      emit commitData(editor);
      if (grid_.TeclaNaView(view_, *tecla)) {
        // NoHint keeps the view from moving to another cell or opening the next editor, since the
        // grid has already acted on the key.
        emit closeEditor(editor, QAbstractItemDelegate::NoHint);
        return true;
      }
    }
  }
  return TDelegateFormatacao::eventFilter(objeto, evento);
}

// While a record is inserted it is in no row of the view: the new-item
// strip holds it, or without the strip the current row stands for it. A
// cell of any other row would write into it.
bool TDelegateEditores::RecebeDaLinha(int linha) const {
  const DataSet* ds = view_.Modelo().Dados();
  if (!ds || ds->State() != DataSetState::dsInsert) return true;
  // With RecNo 4 and no strip, only row 4 takes the edit; with the strip visible no row of the
  // view does.
  return !LinhaNovoItemVisivel(view_) && static_cast<size_t>(linha) == ds->RecNo();
}

QWidget* TDelegateEditores::createEditor(QWidget* pai, const QStyleOptionViewItem&, const QModelIndex& indice) const {
  const QModelIndex m = view_.ParaModelo(indice);
  // With a null result the view opens no editor for the cell.
  return m.isValid() && RecebeDaLinha(m.row()) ? CriaEditor(pai, m.column()) : nullptr;
}

// Chooses the widget by the class name in the column's properties; a class not named below gets a
// line edit. `coluna` is a column of the model, not of the view.
QWidget* TDelegateEditores::CriaEditor(QWidget* pai, int coluna) const {
  const Field* f = view_.Modelo().CampoDaColuna(coluna);
  if (!f) return nullptr;
  // Declared out here because p may refer to it until the end of the method.
  TPropriedadesEditor padrao;
  padrao.classe = "TcxTextEditProperties";
  const TPropriedadesEditor& p = DoCampo(f->Name()) ? *DoCampo(f->Name()) : padrao;
  QWidget* editor = nullptr;
  if (p.classe == "TcxCheckBoxProperties") {
    editor = new QCheckBox(pai);
  } else if (p.classe == kComboBox) {
    auto* combo = new QComboBox(pai);
    combo->setEditable(true);
    // Without this, Enter would add the typed text to the list, and ValidaLookupCombo would then
    // find it there as if the query had returned it.
    combo->setInsertPolicy(QComboBox::NoInsert);
    editor = combo;
  } else if (p.classe == "TcxImageComboBoxProperties") {
    auto* combo = new QComboBox(pai);
    // The stored value goes in as the item's data; MostraNoEditor and ValorDoEditor use that, not
    // the text shown.
    for (const auto& [texto, valor] : p.Itens)
      combo->addItem(QString::fromStdString(texto), QString::fromStdString(valor));
    editor = combo;
  } else if (p.classe == "TcxBlobEditProperties") {
    editor = new QPlainTextEdit(pai);
  } else if (p.classe == "TcxDateEditProperties") {
    editor = new TEditDataCelula(p.DataHora ? QStringLiteral("dd/MM/yyyy HH:mm:ss") : QStringLiteral("dd/MM/yyyy"), pai);
  } else if (p.classe == "TcxTimeEditProperties") {
    editor = new TEditDataCelula(QStringLiteral("HH:mm"), pai);
  } else if (p.classe == "TcxImageProperties") {
    return nullptr;  // shown, not typed
  } else {
    // Every key is taken as typed (a validator would drop one that makes
    // no number, "1,2,3" becoming "1,23"): the text is checked as a whole
    // when it is to be written.
    auto* edit = new QLineEdit(pai);
    if (p.classe == "TcxCalcEditProperties") edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const auto botao = [&](const QIcon& icone, std::function<void()> acao) {
      QAction* a = edit->addAction(icone.isNull() ? QIcon::fromTheme(QStringLiteral("edit-find")) : icone,
                                   QLineEdit::TrailingPosition);
      // The name is how Alt+Down and IniciaEditor tell these buttons from other actions of the
      // edit.
      a->setObjectName(QStringLiteral("BotaoEditor"));
      QObject::connect(a, &QAction::triggered, edit, std::move(acao));
      return a;
    };
    // The button actions run long after this call, so they keep the grid's address and the column
    // by value.
    TJUVcxGrid* grid = &grid_;
    if (p.classe == "TcxButtonEditProperties") {
      // Without an image number or an image list the icon stays null, and the button takes the
      // theme's search icon.
      const int img = util::Globais().XImgPesquisa;
      botao(img > 0 && GlobaisUi().XListaImagens ? ImagemFramework(img) : QIcon(),
            [grid, coluna] { grid->PesquisaColuna(coluna); });
    } else if (p.classe == "TcxRichEditProperties") {
      // The edit shows the text without its formatting, so typing here is blocked; the buttons
      // open the rich-text editor.
      edit->setReadOnly(true);
      for (int i = 0; i < 2; ++i) botao({}, [grid, coluna] { grid->RichTextColuna(coluna); });
    }
    if (p.Botoes > 0) {
      // Alt+Down clicks the first button.
      auto* altBaixo = new QAction(edit);
      altBaixo->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Down));
      altBaixo->setShortcutContext(Qt::WidgetShortcut);
      QObject::connect(altBaixo, &QAction::triggered, edit, [edit] {
        for (QAction* a : edit->actions())
          if (a->objectName() == QLatin1String("BotaoEditor")) return a->trigger();
      });
      edit->addAction(altBaixo);
    }
    // A length of 0 sets no limit and leaves the edit's default.
    if (const int tamanho = TamanhoDoTexto(*f, view_.Modelo().Dados())) edit->setMaxLength(tamanho);
    editor = edit;
  }
  RodaSoComFoco(*editor);
  // The editor lies over the painted cell, whose text would otherwise show through.
  editor->setAutoFillBackground(true);
  // Later steps that receive only the widget, such as RecusaTexto, NomeDaColuna and
  // CarregarLookupCombo, find the column through this property.
  editor->setProperty(kPropriedadeColuna, coluna);
  // Comes last, because it enables or disables the buttons added above and makes the finished
  // widget read-only.
  grid_.IniciaEditor(view_, coluna, editor, p);
  return editor;
}

void TDelegateEditores::setEditorData(QWidget* editor, const QModelIndex& indice) const {
  const QModelIndex m = view_.ParaModelo(indice);
  const Field* f = view_.Modelo().CampoDaColuna(m.column());
  DataSet* ds = view_.Modelo().Dados();
  // With the dataset closed the editor is left as it was created.
  if (!f || !ds || !ds->Active()) return;
  // The current record shows its edit buffer.
  MostraNoEditor(
      editor, *f,
      static_cast<size_t>(m.row()) == ds->RecNo() ? f->AsValue() : ds->RecordValue(static_cast<size_t>(m.row()), *f));
}

void TDelegateEditores::MostraNoEditor(QWidget* editor, const Field& f, const Value& valor) const {
  const QString texto = valor.IsNull() ? QString() : QString::fromStdString(valor.AsString());
  const TPropriedadesEditor* p = DoCampo(f.Name());
  if (auto* check = qobject_cast<QCheckBox*>(editor)) {
    // Whatever differs from the checked value shows as unchecked, not only the unchecked value
    // itself.
    check->setChecked(p && valor.AsString() == p->ValueChecked);
  } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
    // An editable combo takes any text, as its list is loaded later. A fixed list selects by
    // stored value, and a value not in it leaves nothing selected.
    if (combo->isEditable())
      combo->setEditText(texto);
    else
      combo->setCurrentIndex(combo->findData(texto));
  } else if (auto* memo = qobject_cast<QPlainTextEdit*>(editor)) {
    memo->setPlainText(texto);
  } else if (auto* data = dynamic_cast<TEditDataCelula*>(editor)) {
    data->MostraValor(valor);
  } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
    // The rich-text case asks the data source for the field's text and does not use the value
    // passed in.
    const QString mostrado = p && p->classe == "TcxRichEditProperties"
                                 ? QString::fromStdString(LimpaFormatacaoRichEdit(view_.DataSource(), f.Name()))
                                 : texto;
    // A value stored longer than the field takes now is not cut by showing it.
    if (mostrado.size() > edit->maxLength()) edit->setMaxLength(static_cast<int>(mostrado.size()));
    edit->setText(mostrado);
  }
}

// Gives messages the caption the user sees in the header, or the field name when the editor
// carries no column.
std::string TDelegateEditores::NomeDaColuna(const QWidget* editor, const Field& f) const {
  const QVariant coluna = editor->property(kPropriedadeColuna);
  return coluna.isValid() ? view_.Modelo().headerData(coluna.toInt(), Qt::Horizontal).toString().toStdString()
                          : f.Name();
}

// There are two kinds of empty result: nullopt means that nothing is to be written, while an empty
// Value means that the field is to be cleared.
std::optional<Value> TDelegateEditores::ValorDoEditor(QWidget* editor, const Field& f) const {
  if (editor->property("vynSomenteLeitura").toBool()) return std::nullopt;
  const TPropriedadesEditor* p = DoCampo(f.Name());
  if (auto* check = qobject_cast<QCheckBox*>(editor))
    return Value(check->isChecked() ? (p ? p->ValueChecked : "True") : (p ? p->ValueUnchecked : "False"));
  if (auto* combo = qobject_cast<QComboBox*>(editor)) {
    // The lookup gives its text, the fixed list the value stored behind the chosen item.
    const QString texto = combo->isEditable() ? combo->currentText() : combo->currentData().toString();
    return texto.isEmpty() ? Value() : Value(texto.toStdString());
  }
  if (auto* memo = qobject_cast<QPlainTextEdit*>(editor)) return Value(memo->toPlainText().toStdString());
  if (auto* data = dynamic_cast<TEditDataCelula*>(editor)) {
    // Typed as in a screen's date edit; a text that is no date is told once.
    std::optional<Value> valor = data->Valor();
    if (!valor) AvisaRecusado(editor, f, data->text());
    return valor;
  }
  if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
    if (p && p->classe == "TcxRichEditProperties") return std::nullopt;  // written by the rich-text editor
    // Blanks alone clear the field, for numbers and texts alike, before the text is checked as a
    // value.
    if (edit->text().trimmed().isEmpty()) return Value();
    // Numbers as the grid shows them, whatever the process's locale; a
    // text that is none is told once (an editor commits more than once).
    std::optional<Value> valor = ValorDigitado(f, edit->text());
    if (!valor) AvisaRecusado(editor, f, edit->text());
    return valor;
  }
  return std::nullopt;
}

void TDelegateEditores::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& indice) const {
  const QModelIndex m = view_.ParaModelo(indice);
  Field* f = view_.Modelo().CampoDaColuna(m.column());
  DataSet* ds = view_.Modelo().Dados();
  if (!f || !ds || !ds->Active() || editor->property("vynSomenteLeitura").toBool() || !RecebeDaLinha(m.row())) return;
  try {
    // The write goes to the dataset's current record, so the dataset is first moved to the edited
    // row. It stays put during an insert, when moving would leave the new record.
    if (static_cast<size_t>(m.row()) != ds->RecNo() && ds->State() != DataSetState::dsInsert)
      ds->MoveTo(static_cast<size_t>(m.row()));
  } catch (const std::exception& e) {
    // The move can fail, for instance when leaving the current record raises an error. The typed
    // value is then not written, as it would land in the wrong row.
    util::MsgErro(e.what(), "Erro!", 396, 860);
    return;
  }
  GravaDoEditor(editor, *f, *ds);
}

void TDelegateEditores::GravaDoEditor(QWidget* editor, Field& f, DataSet& ds) const {
  try {
    // A lookup: the targets follow the row of the text; a text not in the
    // list clears the field.
    if (auto* combo = qobject_cast<QComboBox*>(editor); combo && combo->isEditable()) {
      if (editor->property("vynSomenteLeitura").toBool()) return;
      // This step may itself put the dataset in edit and fill the target fields. The code below
      // then writes the combo's text to its own field if that still differs.
      grid_.ValidaLookupCombo(combo);
      if (ds.State() == DataSetState::dsBrowse) return;  // nothing could change
    }
    const std::optional<Value> valor = ValorDoEditor(editor, f);
    // An editor may commit several times; after the first write the values are equal and the later
    // commits end here.
    if (!valor || f.AsValue() == *valor) return;
    if (!EmEdicao(ds)) {
      // When the source does not start edits by itself, the typed value is dropped and the record
      // stays as it is.
      if (!view_.DataSource() || !view_.DataSource()->AutoEdit) return;
      ds.Edit();
    }
    f.SetValue(*valor);
  } catch (const std::exception& e) {
    util::MsgErro(e.what(), "Erro!", 396, 860);
  }
}

// ---- the grid's editor functions ------------------------------------------------------

TEditoresGrid::~TEditoresGrid() = default;

// The cast is not checked: it holds only because this class is used as the base part of a
// TJUVcxGrid.
TJUVcxGrid& TEditoresGrid::Grid() { return static_cast<TJUVcxGrid&>(*this); }

void TEditoresGrid::Set_CamposDisplayAbreviado(const std::string& texto) {
  displayAbreviado_ = texto;
  for (const std::string& c : Separa(texto, ';'))
    if (!Trim(c).empty()) camposAbreviados_.insert(UpperCase(Trim(c)));
  // The views already set up are loaded again with the captions forced, so listed fields show the
  // short caption and the others the dictionary's description.
  for (int i = 0; i < Grid().ViewCount(); ++i) CarregarPropriedadeCases(*Grid().View(i), true);
}

// Nothing is reloaded here; the names count from the next CarregarPropriedadeCases on.
void TEditoresGrid::Set_TabelasControleCases(const std::string& texto) { tabelasCases_ = UpperCase(texto); }

void TEditoresGrid::ConfiguraEditores(TcxGridDBTableView& view) {
  // A second call for the same view keeps the delegate with its properties and does not connect
  // the cursor handler twice.
  if (!dynamic_cast<TDelegateEditores*>(view.itemDelegate())) {
    QAbstractItemDelegate* antigo = view.itemDelegate();
    auto* delegado = new TDelegateEditores(Grid(), view);
    view.setItemDelegate(delegado);
    // Setting a delegate does not delete the former one. It is removed only if the view is its
    // parent, and later, in case it is still in use.
    if (antigo && antigo->parent() == &view) antigo->deleteLater();
    // The cursor passes over a column that takes no focus, in the way it went.
    QObject::connect(
        view.selectionModel(), &QItemSelectionModel::currentChanged, delegado,
        [&view, delegado](const QModelIndex& atual, const QModelIndex& antes) {
          const Field* f = view.Modelo().CampoDaColuna(view.ParaModelo(atual).column());
          // Only a move to another column is redirected. Moving up or down within a column, or
          // entering the view for the first time, leaves the cursor where it is.
          if (!f || !antes.isValid() || atual.column() == antes.column() ||
              !delegado->SemFoco.count(UpperCase(f->Name())))
            return;
          const QHeaderView* h = view.horizontalHeader();
          // The direction comes from the positions on screen, since the user may have reordered
          // the columns.
          const int passo = h->visualIndex(atual.column()) > h->visualIndex(antes.column()) ? 1 : -1;
          // If no column further on takes the focus, the cursor returns to where it came from.
          // With A, B, C on screen and B taking none, going from A to B ends in C; if C takes none
          // either, it ends in A.
          int destino = antes.column();
          for (int vis = h->visualIndex(atual.column()) + passo; vis >= 0 && vis < h->count(); vis += passo) {
            const int c = h->logicalIndex(vis);
            const Field* g = view.Modelo().CampoDaColuna(view.ParaModelo(view.model()->index(atual.row(), c)).column());
            if (!view.isColumnHidden(c) && g && !delegado->SemFoco.count(UpperCase(g->Name()))) {
              destino = c;
              break;
            }
          }
          const QModelIndex alvo = view.model()->index(atual.row(), destino);
          // The selection model is still reporting the current change, so the next move waits for
          // the event loop. NoUpdate moves the cursor without touching the selection.
          QTimer::singleShot(0, &view, [&view, alvo] {
            if (alvo.isValid()) view.selectionModel()->setCurrentIndex(alvo, QItemSelectionModel::NoUpdate);
          });
        });
  }
  // With the flag off the delegate stays without dictionary properties, and cells that are given
  // none elsewhere get plain text editors.
  if (!_CarregarPropriedadeCamposCases) return;
  if (view.DadosAbertos()) {
    CarregarPropriedadeCases(view, false);
    return;
  }
  // Once, when the data arrive.
  auto conexao = std::make_shared<QMetaObject::Connection>();
  *conexao = QObject::connect(&view.Modelo(), &QAbstractItemModel::modelReset, &view, [this, &view, conexao] {
    // A reset while the data are still closed does not count, and the connection goes on waiting.
    if (!view.DadosAbertos()) return;
    QObject::disconnect(*conexao);
    CarregarPropriedadeCases(view, false);
  });
}

// Fills the delegate from the dictionary: captions and hints, the columns that take no focus, and
// the editor properties. It can run again for the same view. Columns whose field the dictionary
// does not know are left untouched.
void TEditoresGrid::CarregarPropriedadeCases(TcxGridDBTableView& view, bool pForcarDisplay) {
  auto* delegado = dynamic_cast<TDelegateEditores*>(view.itemDelegate());
  DataSet* ds = DadosDaView(view);
  if (!delegado || !ds) return;
  bool dosCases = false;
  const std::vector<int> tabelas = TabelasDaView(view, tabelasCases_, dosCases);
  if (tabelas.empty()) return;
  const data::MascarasFloat mascaras = MascarasDe(ds);
  TJUVcxGrid& grid = Grid();
  // Keeps the grid from repainting for every column. The updates are turned on again after the
  // loop, so a return added in between would leave the grid frozen.
  grid.setUpdatesEnabled(false);
  for (int c = 0; c < view.Modelo().columnCount(); ++c) {
    const Field* f = view.Modelo().CampoDaColuna(c);
    const data::TSatrib* a = f ? AtributoEm(tabelas, f->Name()) : nullptr;
    if (!a) continue;
    // The short caption comes first, for the listed fields. The dictionary's description follows
    // if the tables were given by name or the caller forces it; otherwise the header keeps its
    // present text, and only the hint is new.
    QString caption;
    if (camposAbreviados_.count(UpperCase(f->Name())))
      caption = QString::fromStdString(a->DisplayAbreviado);
    else if (dosCases || pForcarDisplay)
      caption = QString::fromStdString(a->Descricao);
    else
      caption = view.Modelo().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    view.Modelo().SetCabecalho(f->Name(), caption, QString::fromStdString(a->hint));
    // The focused column keeps its focusing; the others take it unless read-only.
    if (view.ParaModelo(view.currentIndex()).column() != c) {
      if (a->SomenteLeitura)
        delegado->SemFoco.insert(UpperCase(f->Name()));
      else
        delegado->SemFoco.erase(UpperCase(f->Name()));
    }
    // An attribute with a control kind replaces the column's properties. One without leaves in
    // place those set before, and a text editor is given only to a column that has none.
    if (std::optional<TPropriedadesEditor> p = EditorDoAtributo(*a, f->DataType(), mascaras))
      delegado->Propriedades[UpperCase(f->Name())] = std::move(*p);
    else if (!delegado->DoCampo(f->Name())) {
      TPropriedadesEditor texto;
      texto.classe = "TcxTextEditProperties";
      texto.ReadOnly = a->SomenteLeitura;
      delegado->Propriedades[UpperCase(f->Name())] = std::move(texto);
    }
  }
  grid.setUpdatesEnabled(true);
  // The new properties change how cells are painted without any signal from the model, so the
  // repaint is asked for here.
  view.viewport()->update();
}

// Prepares an editor that CriaEditor has just built: the form's event, the grid's keys, the lookup
// list, the tab order and the read-only state, in that order.
void TEditoresGrid::IniciaEditor(TcxGridDBTableView& view, int coluna, QWidget* editor, const TPropriedadesEditor& p) {
  const Field* f = view.Modelo().CampoDaColuna(coluna);
  bool readOnly = p.ReadOnly;
  const std::string campo = f ? f->Name() : std::string();
  // Runs with the widget already built but before readOnly is applied to it below.
  if (OnColEnter) OnColEnter(view, coluna, editor, campo, readOnly);
  Grid().InstalaTeclas(*editor, view);
  // The list is loaded on the next turn of the event loop, when the view has put the cell's text
  // in the combo, because CarregarLookupCombo keeps the text it finds. If the combo is destroyed
  // first, nothing runs. Errors are caught inside the call, since they must not pass through the
  // event loop.
  if (QString::fromStdString(p.classe).compare(QLatin1String(kComboBox), Qt::CaseInsensitive) == 0)
    if (auto* combo = qobject_cast<QComboBox*>(editor))
      QTimer::singleShot(0, combo, [this, combo] {
        try {
          CarregarLookupCombo(combo);
        } catch (const std::exception& e) {
          util::MsgInfo(e.what(), 396, 860);
        }
      });
  if (!f) return;
  // Tab moves between the view's cells, never into the editor's parts.
  QList<QWidget*> partes = editor->findChildren<QWidget*>();
  // The editor itself is treated like its parts, for instance the line edit inside an editable
  // combo.
  partes.prepend(editor);
  // Only the Tab bit is cleared, so a click still gives the focus.
  for (QWidget* w : partes) w->setFocusPolicy(static_cast<Qt::FocusPolicy>(w->focusPolicy() & ~Qt::TabFocus));
  // RecusaTexto, ValorDoEditor and setModelData read this property and leave a read-only cell
  // alone.
  editor->setProperty("vynSomenteLeitura", readOnly);
  // Text editors turn read-only and not disabled, so their text can still be selected and copied;
  // the other widgets are disabled. An edit that is already read-only, like the rich-text one,
  // stays so.
  if (auto* edit = qobject_cast<QLineEdit*>(editor))
    edit->setReadOnly(readOnly || edit->isReadOnly());
  else if (auto* memo = qobject_cast<QPlainTextEdit*>(editor))
    memo->setReadOnly(readOnly);
  else if (readOnly)
    editor->setEnabled(false);
  // Buttons with an action follow the source's state.
  const data::TDS* fonte = view.DataSource();
  for (QAction* a : editor->actions()) {
    if (a->objectName() != QLatin1String("BotaoEditor")) continue;
    bool ligado = !readOnly;
    // In browse state a button's action would have to start an edit, so it is enabled only if the
    // source allows that by itself. With the record already in edit the button works whatever
    // AutoEdit says.
    if (ligado && fonte && fonte->DataSet && fonte->DataSet->State() == DataSetState::dsBrowse)
      ligado = fonte->AutoEdit;
    a->setEnabled(ligado);
  }
}

// Looks only in the table the dataset itself is tied to, not in the configured names. For a view
// that rests on those names it gives null, and lookup and search then do nothing.
const data::TSatrib* TEditoresGrid::AtributoDaColuna(TcxGridDBTableView& view, int coluna) const {
  const auto* tb = dynamic_cast<const data::TTB*>(DadosDaView(view));
  const Field* f = view.Modelo().CampoDaColuna(coluna);
  if (!tb || !f || tb->xPosTabela() < 0) return nullptr;
  return AtributoEm({tb->xPosTabela()}, UpperCase(f->Name()));
}

void TEditoresGrid::CarregarLookupCombo(QComboBox* editor) {
  TcxGridDBTableView* view = Grid().ViewAtiva();
  if (!editor || !view) return;
  const QVariant colunaEditor = editor->property(kPropriedadeColuna);
  // The editor's own column is preferred, because the cursor may have moved since the editor was
  // made.
  colunaLookup_ = colunaEditor.isValid() ? colunaEditor.toInt() : view->ParaModelo(view->currentIndex()).column();
  DataSet* ds = DadosDaView(*view);
  const data::TSatrib* a = AtributoDaColuna(*view, colunaLookup_);
  if (!a || Trim(a->PropriedadeControle).empty()) return;
  // The list may be loaded again for the same combo; the property keeps the handler from being
  // connected twice.
  if (!editor->property(kPropriedadeLookup).toBool()) {
    editor->setProperty(kPropriedadeLookup, true);
    QObject::connect(editor, &QComboBox::activated, editor, [this, editor](int) {
      try {
        ValidaLookupCombo(editor);
      } catch (const std::exception& e) {
        util::MsgInfo(e.what(), 396, 860);
      }
    });
  }
  // Kept because clear() and the first added item both change the text of an editable combo; it is
  // put back after each.
  const QString texto = editor->currentText();
  editor->clear();
  editor->setEditText(texto);
  // The property has three parts parted by "|": the field to search and list, the SQL, and the
  // return pairs. With fewer parts the list stays empty.
  const std::vector<std::string> p = Separa(a->PropriedadeControle, '|');
  if (p.size() < 3) return;
  campoPesquisaLookup_ = p[0];
  retornoLookup_ = p[2];
  // One query serves all the lookup combos of the grid. Loading a combo replaces the rows, the
  // search field and the return pairs, so ValidaLookupCombo is right only for the combo loaded
  // last.
  if (!queryLookup_) queryLookup_ = std::make_unique<data::VYNQuery>(data::XConexaoPadrao(), "fdQueryLookupGrade");
  queryLookup_->Close();
  queryLookup_->SetConnection(data::XConexaoPadrao());
  queryLookup_->SetSQL(p[1]);
  queryLookup_->Parameters() = ParametrosLookup(p[1], ds);
  const MemTable& linhas = queryLookup_->Open();
  // If the query does not return the search field, no item is added.
  const auto coluna = linhas.FindColumn(campoPesquisaLookup_);
  for (size_t i = 0; coluna && i < linhas.RowCount(); ++i)
    editor->addItem(QString::fromStdString(linhas.Get(i, *coluna).AsString()));
  editor->setEditText(texto);
}

void TEditoresGrid::ValidaLookupCombo(QComboBox* editor) {
  TcxGridDBTableView* view = Grid().ViewAtiva();
  DataSet* ds = view ? DadosDaView(*view) : nullptr;
  if (!editor || !ds || !ds->Active() || !queryLookup_) return;
  const QString texto = editor->currentText();
  const MemTable& linhas = queryLookup_->Result();
  // Stays -1 for an empty text or one not in the list, which tells the steps below that no row was
  // chosen.
  long linha = -1;
  // MatchFixedString ignores case, so "maria" is accepted for "Maria".
  if (!texto.trimmed().isEmpty() && editor->findText(texto, Qt::MatchFixedString) >= 0)
    linha = LinhaLookup(linhas, campoPesquisaLookup_, texto);
  if (!EmEdicao(*ds)) {
    // A source that does not start edits by itself leaves the record and the combo's text as they
    // are.
    if (!view->DataSource()->AutoEdit) return;
    ds->Edit();
  }
  AplicaRetornoLookup(*ds, ParesRetorno(retornoLookup_, ",;"), linhas, linha);
  // Empties the combo along with the targets; otherwise GravaDoEditor would go on to write the
  // refused text to the field.
  if (linha < 0) editor->setEditText(QString());
}

void TEditoresGrid::PesquisaColuna(int coluna) {
  TcxGridDBTableView* view = Grid().ViewAtiva();
  if (!view) return;
  // A negative column stands for the one under the cursor.
  if (coluna < 0) coluna = view->ParaModelo(view->currentIndex()).column();
  const Field* f = view->Modelo().CampoDaColuna(coluna);
  DataSet* ds = DadosDaView(*view);
  if (!f || !ds || !ds->Active()) return;
  const std::string campo = f->Name();
  std::string filtro;
  // Called before the attribute is looked for, so the handler also runs for columns that turn out
  // to have no search.
  if (OnAntesInicarPesquisa) OnAntesInicarPesquisa(coluna, campo, filtro);
  const data::TSatrib* a = AtributoDaColuna(*view, coluna);
  if (!a) return;
  try {
    // The callback keeps its own copies of the column and the field name and passes them on with
    // the value found.
    PesquisaDefinida(Grid().objectName().toStdString(), *ds, a->PropriedadeControle, filtro,
                     [this, coluna, campo](const std::string& valor) {
                       if (OnDepoisPesquisa) OnDepoisPesquisa(coluna, campo, valor);
                     });
  } catch (const std::exception& e) {
    util::MsgInfo(e.what(), 396, 860);
  }
}

void TEditoresGrid::RichTextColuna(int coluna) {
  TcxGridDBTableView* view = Grid().ViewAtiva();
  if (!view) return;
  if (coluna < 0) coluna = view->ParaModelo(view->currentIndex()).column();
  const Field* f = view->Modelo().CampoDaColuna(coluna);
  if (!f) return;
  // What is still being typed in the view goes to the record first, so the rich-text editor does
  // not start from an older state.
  GravaEdicaoPendente(*view);
  std::unique_ptr<TVYNWord> editor = CriaVYNWord();
  // If no rich-text editor can be created, the fact is only logged and the record stays as it was.
  if (!editor) {
    Registra("editor de texto do sistema não instalado");
    return;
  }
  editor->Executa(view->DataSource(), f->Name());
}

}  // namespace vyn::ui
