/*
 * Supplies the screen-level controls: a field's picture, a toolbar that drives a dataset, the save
 * question asked before a window closes, and nested layout groups. The picture is decoded from the
 * field's bytes, kept in memory and scaled on each paint. Toolbar clicks go through Executa, which
 * acts on the bound dataset and then lets Habilita enable the buttons again from the dataset's
 * state; Loaded must run after custom buttons are added, as it decides which of them append
 * records. Layout groups form a tree of tab pages and boxes that can be searched by caption, with
 * the tabs leading to a match brought to the front.
 */
#include "framework/ui/controls/controles_tela.h"

#include <QApplication>
#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

#include <exception>

#include "framework/data/tb/tb.h"
#include "framework/ui/controls/controles_data.h"
#include "framework/ui/grid/grid_acoes.h"
#include "framework/util/globais.h"
#include "framework/util/notifier.h"

namespace vyn::ui {

// ---- image -----------------------------------------------------------------------

QRect RetanguloImagem(QSize imagem, QSize area, ModoAjusteImagem modo) {
  // The result is centred in the area and may be larger than it, with a negative origin. For a
  // 200x100 image in a 100x100 area, ifmProportionalStretch gives 100x50 at (0, 25), and ifmFill
  // gives 200x100 at (-50, 0). ifmFit only shrinks: a 40x20 image keeps its size and sits at (30,
  // 40). An empty image or area gives an empty rectangle.
  if (imagem.isEmpty() || area.isEmpty()) return {};
  QSize tamanho = imagem;
  switch (modo) {
    case ModoAjusteImagem::ifmNormal:
      break;
    case ModoAjusteImagem::ifmStretch:
      tamanho = area;
      break;
    case ModoAjusteImagem::ifmProportionalStretch:
      tamanho = imagem.scaled(area, Qt::KeepAspectRatio);
      break;
    case ModoAjusteImagem::ifmFit:
      if (imagem.width() > area.width() || imagem.height() > area.height())
        tamanho = imagem.scaled(area, Qt::KeepAspectRatio);
      break;
    case ModoAjusteImagem::ifmFill:
      tamanho = imagem.scaled(area, Qt::KeepAspectRatioByExpanding);
      break;
  }
  return {QPoint((area.width() - tamanho.width()) / 2, (area.height() - tamanho.height()) / 2), tamanho};
}

ImagemDados::ImagemDados(QWidget* pai) : ControleDados<QFrame>(pai) {
  setFrameShape(QFrame::StyledPanel);
  setMinimumSize(32, 32);
}

void ImagemDados::SetFitMode(ModoAjusteImagem modo) {
  modo_ = modo;
  update();
}

void ImagemDados::MostraCampo() {
  const Value valor = Vinculo().Valor();
  const std::string dados = valor.AsString();  // a blob's bytes
  // Reset first, so an empty field or unreadable bytes leave no picture from the previous record
  // on screen. Only unreadable bytes are logged; an empty field is a normal case.
  imagem_ = QImage();
  if (!dados.empty() &&
      !imagem_.loadFromData(reinterpret_cast<const uchar*>(dados.data()), static_cast<int>(dados.size()))) {
    Vinculo().SetNome(NomeControle());
    Vinculo().Registra("imagem que não se lê");
  }
  update();
}

// Returns true only when the field took the image. A null image clears the field to NULL; any
// other is stored as PNG, which loses no pixels.
bool ImagemDados::CarregaImagem(const QImage& imagem) {
  if (SomenteLeituraEfetivo() || !Vinculo().Campo()) return false;
  QByteArray png;
  if (!imagem.isNull()) {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    imagem.save(&buffer, "PNG");
  }
  // The field is written before imagem_ changes, so a refused write leaves the old picture
  // showing.
  if (!GravaDoUsuario(imagem.isNull() ? Value() : Value::FromBytes(png.toStdString()))) return false;
  imagem_ = imagem;
  update();
  return true;
}

void ImagemDados::paintEvent(QPaintEvent* evento) {
  QFrame::paintEvent(evento);
  if (imagem_.isNull()) return;
  const QRect area = contentsRect();
  QPainter pintor(this);
  // ifmNormal and ifmFill can give a rectangle larger than the area, and without the clip the
  // image would paint over the frame.
  pintor.setClipRect(area);
  pintor.setRenderHint(QPainter::SmoothPixmapTransform);
  // RetanguloImagem works from an origin of (0, 0), so its result is moved to where the contents
  // start inside the frame.
  pintor.drawImage(RetanguloImagem(imagem_.size(), area.size(), modo_).translated(area.topLeft()), imagem_);
}

// ---- navigator -------------------------------------------------------------------

namespace {

struct BotaoPadrao {
  TNavButtonStyle estilo;
  const char* texto;
  QStyle::StandardPixmap icone;
};

// The order of the entries is the order of the buttons on the toolbar.
const BotaoPadrao kBotoes[] = {
    {TNavButtonStyle::nbsFirst, "Primeiro", QStyle::SP_MediaSkipBackward},
    {TNavButtonStyle::nbsPriorPage, "Página anterior", QStyle::SP_MediaSeekBackward},
    {TNavButtonStyle::nbsPrior, "Anterior", QStyle::SP_ArrowLeft},
    {TNavButtonStyle::nbsNext, "Próximo", QStyle::SP_ArrowRight},
    {TNavButtonStyle::nbsNextPage, "Próxima página", QStyle::SP_MediaSeekForward},
    {TNavButtonStyle::nbsLast, "Último", QStyle::SP_MediaSkipForward},
    {TNavButtonStyle::nbsInsert, "Incluir", QStyle::SP_FileDialogNewFolder},
    {TNavButtonStyle::nbsDelete, "Excluir", QStyle::SP_TrashIcon},
    {TNavButtonStyle::nbsEdit, "Alterar", QStyle::SP_FileDialogDetailedView},
    {TNavButtonStyle::nbsPost, "Gravar", QStyle::SP_DialogApplyButton},
    {TNavButtonStyle::nbsCancel, "Cancelar", QStyle::SP_DialogCancelButton},
    {TNavButtonStyle::nbsRefresh, "Atualizar", QStyle::SP_BrowserReload},
    {TNavButtonStyle::nbsSaveBookmark, "Marcar", QStyle::SP_DialogSaveButton},
    {TNavButtonStyle::nbsRestoreBookmark, "Voltar à marca", QStyle::SP_DialogOpenButton},
};

}  // namespace

TTBNavigator::TTBNavigator(QWidget* pai) : ControleDados<QToolBar>(pai) {
  resize(350, 25);
  setAutoFillBackground(false);  // the parent's colour
  for (const BotaoPadrao& b : kBotoes) {
    QAction* acao = addAction(style()->standardIcon(b.icone), QString::fromUtf8(b.texto));
    botoes_.push_back({b.estilo, acao, 0, false});
  }
  // The handlers capture an index, not a reference: AdicionaBotao can make botoes_ reallocate,
  // which would leave a reference dangling. Entries must therefore keep their positions and not be
  // removed or reordered.
  for (size_t i = 0; i < botoes_.size(); ++i)
    connect(botoes_[i].Acao, &QAction::triggered, this, [this, i] { Executa(botoes_[i]); });
  Habilita();
}

// The tag matters later: unless it is -1, Loaded turns the button into one that appends a record.
QAction* TTBNavigator::AdicionaBotao(const QString& texto, int tag) {
  QAction* acao = addAction(texto);
  botoes_.push_back({TNavButtonStyle::nbsCustom, acao, tag, false});
  const size_t i = botoes_.size() - 1;
  connect(acao, &QAction::triggered, this, [this, i] { Executa(botoes_[i]); });
  return acao;
}

void TTBNavigator::Loaded() {
  // Two passes: custom buttons with a tag other than -1 first become nbsInsert, then each
  // nbsInsert button, the standard one included, becomes nbsCustom with Anexa set. Afterwards they
  // append at the end instead of inserting, and Acao(nbsInsert) finds nothing. Custom buttons
  // tagged -1 keep Anexa false, and Executa does nothing for them.
  for (Botao& b : botoes_)
    if (b.Style == TNavButtonStyle::nbsCustom && b.Tag != -1) b.Style = TNavButtonStyle::nbsInsert;
  for (Botao& b : botoes_) {
    if (b.Style != TNavButtonStyle::nbsInsert) continue;
    b.Style = TNavButtonStyle::nbsCustom;
    b.Anexa = true;
    b.Acao->setEnabled(true);
  }
  Habilita();
}

// The buttons are hidden, not removed, so the indexes captured by the click handlers stay right.
// Moving by one record, inserting, deleting, editing, posting and cancelling remain, as do custom
// buttons.
void TTBNavigator::EsconderBotoesDesnecessarios() {
  for (Botao& b : botoes_) {
    switch (b.Style) {
      case TNavButtonStyle::nbsFirst:
      case TNavButtonStyle::nbsLast:
      case TNavButtonStyle::nbsRefresh:
      case TNavButtonStyle::nbsPriorPage:
      case TNavButtonStyle::nbsNextPage:
      case TNavButtonStyle::nbsSaveBookmark:
      case TNavButtonStyle::nbsRestoreBookmark:
        b.Acao->setVisible(false);
        break;
      default:
        break;
    }
  }
}

QAction* TTBNavigator::Acao(TNavButtonStyle estilo) const {
  // The first match wins, so with several custom buttons only the earliest is returned.
  for (const Botao& b : botoes_)
    if (b.Style == estilo) return b.Acao;
  return nullptr;
}

void TTBNavigator::Executa(Botao& botao) {
  DataSet* ds = Vinculo().Dados();
  if (!ds || !ds->Active()) return;
  try {
    if (botao.Anexa) {
      // These buttons stay enabled in every state, so the state is tested here: a click during an
      // edit is ignored.
      if (ds->State() == DataSetState::dsBrowse) ds->Append();
      return;
    }
    switch (botao.Style) {
      case TNavButtonStyle::nbsFirst:
        ds->First();
        break;
      case TNavButtonStyle::nbsPrior:
        ds->Prior();
        break;
      case TNavButtonStyle::nbsNext:
        ds->Next();
        break;
      case TNavButtonStyle::nbsLast:
        ds->Last();
        break;
      case TNavButtonStyle::nbsPriorPage:
        // RecNo is compared before subtracting because it is unsigned and would wrap below zero.
        // With a PageSize of 10, record 25 goes to 15, and records 0 to 10 go to 0.
        if (!ds->IsEmpty()) ds->MoveTo(ds->RecNo() > static_cast<size_t>(PageSize) ? ds->RecNo() - PageSize : 0);
        break;
      case TNavButtonStyle::nbsNextPage:
        // Stops at the last record: with a PageSize of 10, position 25 of 30 records goes to 29.
        // The IsEmpty test is needed because RecordCount() - 1 would wrap on an empty set.
        if (!ds->IsEmpty()) ds->MoveTo(std::min(ds->RecNo() + PageSize, ds->RecordCount() - 1));
        break;
      case TNavButtonStyle::nbsInsert:
        ds->Insert();
        break;
      case TNavButtonStyle::nbsDelete:
        // One click must not lose a record: the table's own question.
        if (auto* tb = dynamic_cast<data::TTB*>(ds))
          tb->Apaga();
        else if (!ds->IsEmpty() && util::MsgConfirmacao(data::kPerguntaApagar, 396, 860))
          ds->Delete();
        break;
      case TNavButtonStyle::nbsEdit:
        ds->Edit();
        break;
      case TNavButtonStyle::nbsPost:
        ds->Post();
        break;
      case TNavButtonStyle::nbsCancel:
        ds->Cancel();
        break;
      case TNavButtonStyle::nbsRefresh:
        // Every record read again, the cursor staying on this one.
        if (auto* tb = dynamic_cast<data::TTB*>(ds)) tb->ReleConjunto();
        break;
      case TNavButtonStyle::nbsSaveBookmark:
        marcador_ = ds->GetBookmark();
        break;
      case TNavButtonStyle::nbsRestoreBookmark:
        // Zero means no bookmark was saved. Validity is checked at the click, since the record may
        // have gone since then.
        if (marcador_ && ds->BookmarkValid(marcador_)) ds->GotoBookmark(marcador_);
        break;
      case TNavButtonStyle::nbsCustom:
        break;
    }
  } catch (const DataSetAbort&) {
    // Stopped by a step that told the user why.
  } catch (const std::exception& e) {
    util::MsgErro(e.what(), "Erro", 385, 860);
  }
  // Reached after a caught exception too, because a failed action may still have changed the
  // dataset's state.
  Habilita();
}

// True means the window may close. The datasets are asked about one by one, and the first refusal,
// failure or cancel stops the loop; those already handled stay saved or cancelled.
bool GravaAntesDeFechar(const std::vector<DataSet*>& dados) {
  // What a cell's open editor holds is part of the edit asked about.
  if (!GravaEditorAberto()) return false;
  // Input still held by the focused control is taken before the loop, which decides by the
  // datasets' states whether there is anything to ask.
  TomaDataDigitada(QApplication::focusWidget());
  for (DataSet* ds : dados) {
    if (!ds || !ds->Active()) continue;
    const bool editando = ds->State() == DataSetState::dsEdit || ds->State() == DataSetState::dsInsert;
    // A related table's row refused in the last send leaves the record in
    // browse with its changes still unsent: as pending as an edit.
    auto* tb = dynamic_cast<data::TTB*>(ds);
    // Unsent changes count only after a refused send and outside an edit; a dataset in edit or
    // insert goes the Post or Cancel way below.
    const bool recusado = !editando && tb && tb->EnvioRecusado() && tb->ChangeCount() > 0;
    if (!editando && !recusado) continue;
    const int resposta = util::MsgSimNaoCancelar(kPerguntaGravar, 396, 860);
    // Answer 3 keeps the window open with the record untouched; 1 saves, and any other answer
    // discards.
    if (resposta == 3) return false;
    try {
      if (recusado) {
        if (resposta != 1) tb->Cancela();
        else if (tb->ApplyUpdates() > 0) return false;  // refused again: told, the window stays
      } else if (resposta == 1) {
        ds->Post();
      } else {
        ds->Cancel();
      }
      // A save the database refused keeps the record in edit, and the window.
      if (ds->State() == DataSetState::dsEdit || ds->State() == DataSetState::dsInsert) return false;
    } catch (const DataSetAbort&) {
      return false;  // a step that told the user why
    } catch (const std::exception& e) {
      util::MsgErro(e.what(), "Erro", 385, 860);
      return false;
    }
  }
  return true;
}

void TTBNavigator::Habilita() {
  // ds may be null or closed, so each look at its position or state is guarded by ativo.
  const DataSet* ds = Vinculo().Dados();
  const bool ativo = ds && ds->Active();
  const bool navega = ativo && ds->State() == DataSetState::dsBrowse;
  const bool edita = ativo && (ds->State() == DataSetState::dsEdit || ds->State() == DataSetState::dsInsert);
  // A missing or closed dataset counts as empty.
  const bool vazio = !ativo || ds->IsEmpty();
  for (Botao& b : botoes_) {
    if (b.Anexa) {
      b.Acao->setEnabled(true);  // it checks the state itself
      continue;
    }
    // Styles without a case of their own, such as nbsSaveBookmark, need no more than an active
    // dataset.
    bool ligado = ativo;
    switch (b.Style) {
      case TNavButtonStyle::nbsFirst:
      case TNavButtonStyle::nbsPrior:
      case TNavButtonStyle::nbsPriorPage:
        ligado = ativo && !ds->Bof();
        break;
      case TNavButtonStyle::nbsNext:
      case TNavButtonStyle::nbsLast:
      case TNavButtonStyle::nbsNextPage:
        ligado = ativo && !ds->Eof();
        break;
      case TNavButtonStyle::nbsInsert:
      case TNavButtonStyle::nbsRefresh:  // a refresh would drop the edit
        ligado = navega;
        break;
      case TNavButtonStyle::nbsDelete:
      case TNavButtonStyle::nbsEdit:
        ligado = navega && !vazio;
        break;
      case TNavButtonStyle::nbsPost:
      case TNavButtonStyle::nbsCancel:
        ligado = edita;
        break;
      case TNavButtonStyle::nbsRestoreBookmark:
        // Going back to the mark moves the cursor, so it is offered only in browse and once a
        // bookmark exists; Executa checks whether it is still valid.
        ligado = navega && marcador_ != 0;
        break;
      case TNavButtonStyle::nbsCustom:
        ligado = true;
        break;
      default:
        break;
    }
    b.Acao->setEnabled(ligado);
  }
}

// ---- layout ---------------------------------------------------------------------

TdxLayoutItem::TdxLayoutItem(const QString& caption, QWidget* controle, QWidget* pai)
    : QWidget(pai), controle_(controle) {
  auto* linha = new QHBoxLayout(this);
  linha->setContentsMargins(0, 0, 0, 0);
  if (!caption.isEmpty()) linha->addWidget(new QLabel(caption, this));
  // Adding the control to the layout makes this item its parent, so it is destroyed with the item.
  // The stretch of 1 gives it the spare width, leaving the label at its natural size.
  if (controle) linha->addWidget(controle, 1);
}

// Builds either a tab widget or a titled box, never both; the other methods test abas_ to tell
// which kind they have. A tab group shows no caption of its own.
TdxLayoutGroup::TdxLayoutGroup(const QString& caption, bool abas, TdxLayoutGroup* grupoPai, QWidget* pai)
    : QWidget(pai), caption_(caption), grupoPai_(grupoPai) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (abas) {
    abas_ = new QTabWidget(this);
    layout->addWidget(abas_);
  } else {
    caixa_ = new QGroupBox(caption, this);
    new QVBoxLayout(caixa_);
    layout->addWidget(caixa_);
  }
}

// An index of -1 appends, in a tab widget as in a box layout. The caption is used only as a tab
// title; inside a box the child shows its own.
void TdxLayoutGroup::Insere(QWidget* filho, const QString& caption, int indice) {
  if (abas_)
    abas_->insertTab(indice, filho, caption);
  else
    static_cast<QBoxLayout*>(caixa_->layout())->insertWidget(indice, filho);
}

TdxLayoutGroup* TdxLayoutGroup::AddGroup(const QString& caption, bool abas) {
  // Created without a parent widget: Insere places it in the tabs or the box, which takes
  // ownership. grupos_ only records it for the caption search.
  auto* grupo = new TdxLayoutGroup(caption, abas, this, nullptr);
  Insere(grupo, caption);
  grupos_.push_back(grupo);
  return grupo;
}

TdxLayoutItem* TdxLayoutGroup::AddItem(const QString& caption, QWidget* controle) {
  return InsertItem(-1, caption, controle);
}

TdxLayoutItem* TdxLayoutGroup::InsertItem(int indice, const QString& caption, QWidget* controle) {
  // In a tab group the caption appears twice, as the item's label and as the title of its page.
  auto* item = new TdxLayoutItem(caption, controle, nullptr);
  Insere(item, caption, indice);
  return item;
}

void TdxLayoutGroup::SetItemIndex(int indice) {
  // Ignored for a box group and for an index outside the existing pages.
  if (abas_ && indice >= 0 && indice < abas_->count()) abas_->setCurrentIndex(indice);
}

void TdxLayoutGroup::Seleciona() {
  // Brings this group's page to the front in its direct parent only; outer levels need their own
  // call, as FindTabByCaption makes.
  if (grupoPai_ && grupoPai_->abas_) grupoPai_->abas_->setCurrentWidget(this);
}

TJUVdxLayoutControl::TJUVdxLayoutControl(QWidget* pai) : QWidget(pai) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  raiz_ = new TdxLayoutGroup(QString(), false, nullptr, this);
  layout->addWidget(raiz_);
}

// Works on the whole window and not just this control, so group boxes elsewhere in it take the
// skin too. It reaches only widgets that already exist, so it has to run after the screen is
// built.
void TJUVdxLayoutControl::Loaded() {
  const ListaLookAndFeel* lista = GlobaisUi().XListaLookAndFeelLayout;
  // The first entry of the list styles this control; the second, when there is one, goes to the
  // layout items.
  if (lista && !lista->empty()) LookAndFeelControle() = (*lista)[0];
  QWidget* janela = window();
  const std::string& skin = util::Globais().XNomeSkin;
  for (QGroupBox* caixa : janela->findChildren<QGroupBox*>()) {
    caixa->setProperty("vynSkin", QString::fromStdString(skin));
    if (!skin.empty()) AplicaFolha(*caixa, skin);
  }
  if (lista && lista->size() > 1)
    for (QWidget* filho : janela->findChildren<QWidget*>())  // our classes have no meta-object of their own
      if (auto* item = dynamic_cast<TdxLayoutItem*>(filho)) item->LookAndFeelControle() = (*lista)[1];
}

namespace {
// Depth first, testing a group before its children, so with repeated captions the first in
// creation order is found. The match is exact, including case.
TdxLayoutGroup* Procura(TdxLayoutGroup* grupo, const QString& caption) {
  if (grupo->Caption() == caption) return grupo;
  for (TdxLayoutGroup* filho : grupo->Groups())
    if (TdxLayoutGroup* achado = Procura(filho, caption)) return achado;
  return nullptr;
}
}  // namespace

bool TJUVdxLayoutControl::FindTabByCaption(const QString& pCaption) {
  TdxLayoutGroup* achado = nullptr;
  // Starts at the root's children, which leaves the root and its empty caption out of the search.
  for (TdxLayoutGroup* filho : raiz_->Groups())
    if ((achado = Procura(filho, pCaption))) break;
  if (!achado) return false;
  // Climbs from the match to the root, selecting at each level. For a group inside a tab that is
  // itself on a hidden page, selecting just the inner tab would leave it out of sight.
  for (TdxLayoutGroup* g = achado; g; g = g->Parent()) g->Seleciona();
  return true;
}

}  // namespace vyn::ui
