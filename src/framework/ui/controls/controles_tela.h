#pragma once
// The framework's image control, record navigator and layout control.
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QTabWidget>
#include <QToolBar>

#include <string>
#include <vector>

#include "framework/ui/controls/controle_dados.h"

namespace vyn::ui {

// ---- image -----------------------------------------------------------------------

// The fit modes by their numbers (StrToModoAjusteImagem).
enum class ModoAjusteImagem { ifmNormal = 0, ifmStretch, ifmProportionalStretch, ifmFit, ifmFill };
// Where an image of `imagem` is drawn in `area`, centred: its own size,
// stretched, scaled to fit keeping its shape, scaled down only, or scaled
// to cover the area (the part outside is clipped).
QRect RetanguloImagem(QSize imagem, QSize area, ModoAjusteImagem modo);

// The field's picture (PNG, JPEG, BMP...); a new one is stored as PNG.
class ImagemDados : public ControleDados<QFrame> {
 public:
  explicit ImagemDados(QWidget* pai = nullptr);
  ModoAjusteImagem FitMode() const { return modo_; }
  void SetFitMode(ModoAjusteImagem modo);
  const QImage& Imagem() const { return imagem_; }
  // Writes the picture (a null one: NULL); false when the field does not
  // take it now.
  bool CarregaImagem(const QImage& imagem);

 protected:
  void MostraCampo() override;
  void paintEvent(QPaintEvent* evento) override;

 private:
  QImage imagem_;
  ModoAjusteImagem modo_ = ModoAjusteImagem::ifmNormal;
};

class TTBImage : public ImagemDados {
 public:
  explicit TTBImage(QWidget* pai = nullptr) : ImagemDados(pai) { SetFitMode(ModoAjusteImagem::ifmProportionalStretch); }
};

class TJUVcxDBImage : public ImagemDados, public ComLookAndFeel {
 public:
  explicit TJUVcxDBImage(QWidget* pai = nullptr) : ImagemDados(pai) {}
  void Loaded() { AplicaSkinEdit(this); }
};

// ---- navigator -------------------------------------------------------------------

enum class TNavButtonStyle {
  nbsFirst,
  nbsPrior,
  nbsNext,
  nbsLast,
  nbsInsert,
  nbsDelete,
  nbsEdit,
  nbsPost,
  nbsCancel,
  nbsRefresh,
  nbsPriorPage,
  nbsNextPage,
  nbsSaveBookmark,
  nbsRestoreBookmark,
  nbsCustom
};

// A tool bar of record buttons over a data source. Insert appends (a new
// record at the end); errors of the dataset are shown in an error box.
class TTBNavigator : public ControleDados<QToolBar> {
 public:
  struct Botao {
    TNavButtonStyle Style;
    QAction* Acao;
    int Tag = 0;
    bool Anexa = false;  // runs the append action
  };
  explicit TTBNavigator(QWidget* pai = nullptr);
  // A custom button; its action is the caller's until Loaded.
  QAction* AdicionaBotao(const QString& texto, int tag);
  // Custom buttons whose Tag is not -1, and the insert button, append.
  void Loaded();
  void EsconderBotoesDesnecessarios();
  // The first button of a style (nullptr: none).
  QAction* Acao(TNavButtonStyle estilo) const;
  const std::vector<Botao>& Botoes() const { return botoes_; }
  int PageSize = 10;  // records a page button moves

 protected:
  void MostraCampo() override { Habilita(); }
  void AplicaSomenteLeitura(bool) override { Habilita(); }

 private:
  void Executa(Botao& botao);
  void Habilita();
  std::vector<Botao> botoes_;
  RowId marcador_ = 0;
};

// Before a window closes: each dataset with an edit not saved asks "Deseja
// gravar as alterações?"; Sim saves it, Não gives it up, Cancelar keeps
// the window. False when the window stays (Cancelar, or a save refused,
// told to the user).
inline constexpr char kPerguntaGravar[] = "Deseja gravar as alterações?";
bool GravaAntesDeFechar(const std::vector<DataSet*>& dados);

// ---- layout ---------------------------------------------------------------------

class TdxLayoutGroup;

// A caption and its control in a row.
class TdxLayoutItem : public QWidget, public ComLookAndFeel {
 public:
  TdxLayoutItem(const QString& caption, QWidget* controle, QWidget* pai);
  QWidget* Control() const { return controle_; }

 private:
  QWidget* controle_;
};

// A group of items and groups: a frame with a caption, or tabs whose
// pages are its groups.
class TdxLayoutGroup : public QWidget {
 public:
  TdxLayoutGroup(const QString& caption, bool abas, TdxLayoutGroup* grupoPai, QWidget* pai);
  const QString& Caption() const { return caption_; }
  bool Tabbed() const { return abas_ != nullptr; }
  TdxLayoutGroup* Parent() const { return grupoPai_; }
  const std::vector<TdxLayoutGroup*>& Groups() const { return grupos_; }
  TdxLayoutGroup* AddGroup(const QString& caption, bool abas = false);
  TdxLayoutItem* AddItem(const QString& caption, QWidget* controle);
  // At `indice` among the group's items (-1 or past the end: last).
  TdxLayoutItem* InsertItem(int indice, const QString& caption, QWidget* controle);
  // The page shown, of a tabbed group (-1 otherwise).
  int ItemIndex() const { return abas_ ? abas_->currentIndex() : -1; }
  void SetItemIndex(int indice);
  // Shows the group among its parent's pages.
  void Seleciona();

 private:
  void Insere(QWidget* filho, const QString& caption, int indice = -1);
  QString caption_;
  TdxLayoutGroup* grupoPai_;
  QTabWidget* abas_ = nullptr;
  QGroupBox* caixa_ = nullptr;
  std::vector<TdxLayoutGroup*> grupos_;
};

class TJUVdxLayoutControl : public QWidget, public ComLookAndFeel {
 public:
  explicit TJUVdxLayoutControl(QWidget* pai = nullptr);
  TdxLayoutGroup* Root() const { return raiz_; }
  // The layout list's item 0 for the control; on its window, the skin for
  // every group box and the list's item 1 for every layout item.
  void Loaded();
  // The first group (depth first) captioned exactly so, with the groups
  // above it, becomes the page shown; false when there is none.
  bool FindTabByCaption(const QString& pCaption);

 private:
  TdxLayoutGroup* raiz_;
};

}  // namespace vyn::ui
