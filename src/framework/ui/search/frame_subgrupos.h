#pragma once
// The product classification boxes: family, group, up to seven sub-group
// levels, the unit and the material classification. Each list depends on
// the choice above it, so the user walks down the classification tree. A
// screen binds the frame to a record (a data source and the field of each
// level) or uses it unbound as a filter (the product search).
//
// Sub-groups are linked by level and parent (cod_anterior), or, with
// SubNiveisIndependentes, as parent and child in TFAMSUB_AUX. The codes in
// the lists' conditions come from the current rows of the classification
// tables and always travel bound. GUI thread only.
#include <QFrame>
#include <QLabel>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "framework/data/tb/componentes.h"
#include "framework/data/tb/tb.h"

namespace vyn::ui {

class TTBLookupCombo;
class TTBEdit;

class TFrame_SubGrupos : public QFrame {
 public:
  static constexpr int kNiveis = 7;

  explicit TFrame_SubGrupos(QWidget* parent = nullptr);
  ~TFrame_SubGrupos() override;

  // After a group or sub-group list closes (the classification box raises
  // it with the sub-group 7 box).
  std::function<void(TTBLookupCombo* sender)> OnCloseUp;
  bool SubNiveisIndependentes = false;
  data::TJUVConnection* Connection = nullptr;
  data::TDS* DataSource = nullptr;  // none: unbound use
  data::TDS* DSEmpresa = nullptr;   // master of the tables through "codigo"
  bool UnidadeVisible() const { return unidadeVisivel_; }
  void SetUnidadeVisible(bool visivel);
  bool ClassificacaoVisible() const { return classificacaoVisivel_; }
  void SetClassificacaoVisible(bool visivel);
  data::TTB* LookupTableClassificacao = nullptr;
  std::string LookupFieldClassificacao;
  std::string DataFieldUnidade, DataFieldFamilia, DataFieldGrupo;
  std::array<std::string, kNiveis> DataFieldSubGrupo;  // levels 1 to 7

  // (Re)binds everything: call after setting Connection, DSEmpresa and,
  // bound, DataSource and the field names.
  void AtualizaCombos();

  // The lists as the user closes them (`nivel` 1 to 7) and enters the boxes.
  void edFamiliaCloseUp();
  void edGrupoCloseUp();
  void edSubGrupoCloseUp(int nivel);
  void edClassificacaoCloseUp();
  void FiltrarGrupo();
  void FiltrarSubGrupo(int nivel);
  void TBFamiliaAfterScroll();

  // The box is blank: shows no choice.
  static bool EmBranco(const TTBLookupCombo& box);
  // The code of the box's choice; its table is moved to that row.
  Value Codigo(TTBLookupCombo& box);

  std::unique_ptr<data::TTB> TBFamilia, TBGrupo;
  std::array<std::unique_ptr<data::TTB>, kNiveis> TBSubGrupo;
  TTBLookupCombo* edFamilia;
  TTBLookupCombo* edGrupo;
  std::array<TTBLookupCombo*, kNiveis> edSubGrupo;
  TTBEdit* edUnidade;
  QLabel* lbUnidade;
  QWidget* PanelClassificacao;
  TTBLookupCombo* edClassificacao;

 protected:
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  data::TTB* TabelaDe(const TTBLookupCombo& box) const;
  void Recarrega(TTBLookupCombo& box);
  // Clears the boxes from sub-group `de` (0: the group) down.
  void LimpaAbaixo(int de);
  void Limpa(TTBLookupCombo& box, const std::string& campo);
  void FechouComMudanca(TTBLookupCombo& box, const std::function<void()>& mudou);
  void Refiltra(data::TTB& tb, const std::string& condicao, const data::Params& params);

  bool unidadeVisivel_ = true, classificacaoVisivel_ = true;
  bool atualizando_ = false;
};

}  // namespace vyn::ui
