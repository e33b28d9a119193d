/*
 * Keeps a chain of dependent lists in which each table is filtered by the codes chosen above it.
 * AtualizaCombos connects and reopens the tables, fills the boxes from the family down and, given
 * a data source, binds them to its record. Later, a list the user closes goes through
 * FechouComMudanca, which acts only on a real change, and eventFilter refilters a group or
 * sub-group box as it gains focus. Codigo links the steps, since reading a box's code also moves
 * its table to that row. Standard exceptions caught while loading or filtering are logged and do
 * not reach the screen.
 */
#include "framework/ui/search/frame_subgrupos.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>

#include "core/regional.h"
#include "core/register_log.h"
#include "framework/ui/controls/controles_combo.h"
#include "framework/ui/controls/controles_edit.h"

namespace vyn::ui {

namespace {

void Registra(const std::string& texto) { RegisterLog::Log("Frame_SubGrupos: " + texto, LogColor::clRed); }

// The last value seen is kept on the box itself as a dynamic property; FechouComMudanca compares
// against it to tell a new choice from the same one picked again.
std::string ValorAnterior(const TTBLookupCombo& box) { return box.property("valorAnterior").toString().toStdString(); }
void GuardaValor(TTBLookupCombo& box) { box.setProperty("valorAnterior", QString::fromStdString(box.ValorItem())); }

// A field of the table's current row; NULL while it is closed or empty.
Value Campo(const data::TTB& tb, const char* campo) {
  const Field* f = tb.Active() && !tb.IsEmpty() ? tb.FindField(campo) : nullptr;
  return f ? f->AsValue() : Value();
}

}  // namespace

TFrame_SubGrupos::TFrame_SubGrupos(QWidget* parent) : QFrame(parent) {
  setObjectName("Frame_SubGrupos");
  // The tables share "codigo" as master field, so once AtualizaCombos sets the master source their
  // rows follow the company's code.
  const auto tabela = [](const std::string& nome, const char* arquivo) {
    auto tb = std::make_unique<data::TTB>(nome);
    tb->SetTableName(arquivo);
    tb->MasterFields = "codigo";
    tb->_TabelaVaziaPrimeiraExecucao = false;
    return tb;
  };
  TBFamilia = tabela("TBFamilia", "TFAMILIA");
  TBGrupo = tabela("TBGrupo", "TFAMGRP");
  for (int n = 0; n < kNiveis; ++n) TBSubGrupo[n] = tabela("TBSubGrupo" + std::to_string(n + 1), "TFAMSUB");

  auto* grade = new QGridLayout;
  const auto caixa = [&](const QString& nome, const QString& rotulo, int coluna, int linha) {
    auto* box = new TTBLookupCombo(this);
    box->setObjectName(nome);
    // Boxes made here report their focus to eventFilter; edClassificacao is created separately, as
    // its list depends on no other box.
    box->installEventFilter(this);
    grade->addWidget(new QLabel(rotulo, this), linha * 2, coluna);
    grade->addWidget(box, linha * 2 + 1, coluna);
    return box;
  };
  edFamilia = caixa("edFamilia", "Família", 0, 0);
  edGrupo = caixa("edGrupo", "Grupo", 1, 0);
  for (int n = 0; n < kNiveis; ++n) {
    // Family and group take the first two of five columns, so sub-group 1 lands at position 2
    // (column 2, row 0) and sub-group 4 at position 5 (column 0, row 1).
    const int pos = n + 2;
    edSubGrupo[n] = caixa(QString("edSubGrupo%1").arg(n + 1), QString("Sub Grupo %1").arg(n + 1), pos % 5, pos / 5);
  }
  lbUnidade = new QLabel("Unidade", this);
  edUnidade = new TTBEdit(this);
  edUnidade->setObjectName("edUnidade");
  PanelClassificacao = new QWidget(this);
  PanelClassificacao->setObjectName("PanelClassificacao");
  auto* painel = new QHBoxLayout(PanelClassificacao);
  painel->setContentsMargins(0, 0, 0, 0);
  painel->addWidget(new QLabel("Classificação", PanelClassificacao));
  edClassificacao = new TTBLookupCombo(PanelClassificacao);
  edClassificacao->setObjectName("edClassificacao");
  painel->addWidget(edClassificacao, 1);
  auto* extra = new QHBoxLayout;
  extra->addWidget(lbUnidade);
  extra->addWidget(edUnidade);
  extra->addWidget(PanelClassificacao, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addLayout(grade);
  layout->addLayout(extra);

  // QComboBox emits activated only for a choice by the user, so filling or clearing the boxes in
  // code does not start these handlers.
  connect(edFamilia, &QComboBox::activated, this, [this] { edFamiliaCloseUp(); });
  connect(edGrupo, &QComboBox::activated, this, [this] { edGrupoCloseUp(); });
  for (int n = 0; n < kNiveis; ++n)
    connect(edSubGrupo[n], &QComboBox::activated, this, [this, n] { edSubGrupoCloseUp(n + 1); });
  connect(edClassificacao, &QComboBox::activated, this, [this] { edClassificacaoCloseUp(); });
}

TFrame_SubGrupos::~TFrame_SubGrupos() {
  // The caller's record stops feeding the boxes before they go.
  for (TTBLookupCombo* box : {edFamilia, edGrupo}) box->SetDataSource(nullptr);
  for (TTBLookupCombo* box : edSubGrupo) box->SetDataSource(nullptr);
  edUnidade->SetDataSource(nullptr);
}

void TFrame_SubGrupos::SetUnidadeVisible(bool visivel) {
  unidadeVisivel_ = visivel;
  lbUnidade->setVisible(visivel);
  edUnidade->setVisible(visivel);
}

void TFrame_SubGrupos::SetClassificacaoVisible(bool visivel) {
  classificacaoVisivel_ = visivel;
  PanelClassificacao->setVisible(visivel);
}

bool TFrame_SubGrupos::EmBranco(const TTBLookupCombo& box) { return Trim(box.currentText().toStdString()).empty(); }

data::TTB* TFrame_SubGrupos::TabelaDe(const TTBLookupCombo& box) const {
  if (&box == edFamilia) return TBFamilia.get();
  if (&box == edGrupo) return TBGrupo.get();
  for (int n = 0; n < kNiveis; ++n)
    if (&box == edSubGrupo[n]) return TBSubGrupo[n].get();
  if (&box == edClassificacao) return LookupTableClassificacao;
  return nullptr;
}

// NULL when the box is blank or its table is missing or closed. Otherwise the table is scrolled to
// the row of the box's value, and callers rely on that move as much as on the code returned.
Value TFrame_SubGrupos::Codigo(TTBLookupCombo& box) {
  data::TTB* tb = TabelaDe(box);
  if (tb == nullptr || !tb->Active() || EmBranco(box)) return Value();
  const std::string valor = box.ValorItem();
  // The walk from the first row is skipped when the table already stands on the chosen code.
  if (!valor.empty() && Campo(*tb, "codigo").AsString() != valor)
    for (tb->First(); !tb->Eof(); tb->Next())
      if (tb->FieldByName("codigo").AsString() == valor) break;
  return Campo(*tb, "codigo");
}

void TFrame_SubGrupos::Recarrega(TTBLookupCombo& box) {
  data::TTB* tb = TabelaDe(box);
  if (tb == nullptr) return;
  // The text is saved before SetLookup rebuilds the list. In an unbound box findText then looks it
  // up without regard to letter case, and its -1 for a text no longer listed leaves the box with
  // no choice.
  const QString texto = box.currentText();
  const std::string campo = &box == edClassificacao        ? LookupFieldClassificacao
                            : tb->TableName() == "TFAMSUB" ? std::string("descricao")
                                                           : std::string("NOME");
  box.SetLookup(tb, "codigo", campo);
  // Unbound, the text the user chose stays while it is still listed.
  if (!box.DataSource()) box.setCurrentIndex(box.findText(texto, Qt::MatchFixedString));
  // The reloaded value becomes the reference, so the reload itself does not count as a change by
  // the user.
  GuardaValor(box);
}

// The table is closed before its condition and parameters change and reopened afterwards, so the
// rows come from the new filter. The current row is not kept; Codigo finds the chosen one again.
void TFrame_SubGrupos::Refiltra(data::TTB& tb, const std::string& condicao, const data::Params& params) {
  tb.Close();
  tb._Filtro2 = condicao;
  tb._Filtro2Params = params;
  tb.SetSqlFiltered(true);
  tb.Open();
}

void TFrame_SubGrupos::AtualizaCombos() {
  if (Connection == nullptr) return;
  // While this is set, eventFilter ignores focus changes that would refilter tables still being
  // closed or reconnected. Each way out below has to reset it, the error path included.
  atualizando_ = true;
  for (TTBLookupCombo* box : {edFamilia, edGrupo, edClassificacao}) box->clear();
  for (TTBLookupCombo* box : edSubGrupo) box->clear();
  edUnidade->clear();
  TBFamilia->Close();
  TBGrupo->Close();
  for (auto& tb : TBSubGrupo) tb->Close();
  if (DSEmpresa == nullptr) {
    atualizando_ = false;
    return;
  }
  // The cast gives null when the source's data set is not a TTB, and the tables then get no
  // master.
  auto* empresa = dynamic_cast<data::TTB*>(DSEmpresa->DataSet);
  TBFamilia->SetIndexFieldNamesTB("COD_EMPRESA;NOME");
  TBGrupo->SetIndexFieldNamesTB("COD_EMPRESA;NOME");
  for (auto& tb : TBSubGrupo) tb->SetIndexFieldNamesTB("cod_empresa;descricao");
  const auto prepara = [&](data::TTB& tb) {
    tb.SetMasterSource(empresa);
    tb.SetConnection(Connection);
  };
  prepara(*TBFamilia);
  prepara(*TBGrupo);
  for (auto& tb : TBSubGrupo) prepara(*tb);
  try {
    TBFamilia->Open();
    TBGrupo->Open();
    Recarrega(*edFamilia);
    // The order runs from the top down because each level's condition reads the code of the boxes
    // above it.
    FiltrarGrupo();
    for (int n = 1; n <= kNiveis; ++n) FiltrarSubGrupo(n);
    if (LookupTableClassificacao) {
      if (!LookupTableClassificacao->Active()) LookupTableClassificacao->Open();
      Recarrega(*edClassificacao);
    }
    if (DataSource) {
      const auto liga = [this](auto& box, const std::string& campo) {
        box.SetDataSource(DataSource);
        box.SetDataField(campo);
      };
      liga(*edFamilia, DataFieldFamilia);
      liga(*edGrupo, DataFieldGrupo);
      for (int n = 0; n < kNiveis; ++n) liga(*edSubGrupo[n], DataFieldSubGrupo[n]);
      if (unidadeVisivel_) liga(*edUnidade, DataFieldUnidade);
      // Once bound, the boxes show the record's values instead of the blank ones used above, so
      // the lists are filtered a second time for them.
      FiltrarGrupo();
      for (int n = 1; n <= kNiveis; ++n) FiltrarSubGrupo(n);
    }
  } catch (const std::exception& e) {
    Registra(e.what());
  }
  atualizando_ = false;
}

// Reads the family from the table's current row, not from the box, so the table must be positioned
// first. With no current family the group list stays as it is.
void TFrame_SubGrupos::TBFamiliaAfterScroll() {
  if (!TBFamilia->Active() || TBFamilia->IsEmpty()) return;
  Refiltra(*TBGrupo, "(COD_FAMILIA = :familia)", data::Params{{"familia", Campo(*TBFamilia, "codigo")}});
  Recarrega(*edGrupo);
}

void TFrame_SubGrupos::FiltrarGrupo() {
  try {
    if (!TBFamilia->Active()) return;
    if (EmBranco(*edFamilia)) {
      // Without a family the group list is emptied, so it does not offer groups of some other
      // family.
      TBGrupo->TabelaVazia();
      Recarrega(*edGrupo);
      return;
    }
    // Called only to move TBFamilia to the chosen row, which the next call reads.
    Codigo(*edFamilia);
    TBFamiliaAfterScroll();
  } catch (const std::exception& e) {
    Registra(e.what());
  }
}

// Fills one level from the choice directly above it: level 1 looks at the group box, level 4 at
// sub-group 3. A blank box above empties the list, and a level outside 1 to 7 is ignored.
void TFrame_SubGrupos::FiltrarSubGrupo(int nivel) {
  if (nivel < 1 || nivel > kNiveis) return;
  data::TTB& tb = *TBSubGrupo[nivel - 1];
  TTBLookupCombo& acima = nivel == 1 ? *edGrupo : *edSubGrupo[nivel - 2];
  try {
    if (!tb.Connection()) return;
    if (EmBranco(acima)) {
      tb.TabelaVazia();
      Recarrega(*edSubGrupo[nivel - 1]);
      return;
    }
    data::Params p{{"familia", Codigo(*edFamilia)}, {"grupo", Codigo(*edGrupo)}};
    std::string condicao;
    if (!SubNiveisIndependentes) {
      // Level 3 gives " nivel = 3 and COD_FAMILIA = :familia and cod_grupo = :grupo and
      // cod_anterior = :anterior", with the code of sub-group 2 as :anterior. Level 1 has no
      // parent sub-group and stops at the group.
      condicao = " nivel = " + std::to_string(nivel) + " and COD_FAMILIA = :familia and cod_grupo = :grupo";
      if (nivel > 1) {
        condicao += " and cod_anterior = :anterior";
        p.Set("anterior", Codigo(acima));
      }
    } else {
      // The company comes from the family row that Codigo(*edFamilia) has just made current.
      p.Set("empresa", Campo(*TBFamilia, "cod_empresa"));
      const std::string aux =
          "select COD_SUBGRUPO_FILHO from TFAMSUB_AUX  where cod_empresa = :empresa and cod_familia = :familia and "
          "cod_grupo = :grupo";
      if (nivel == 1) {
        // The first level shows sub-groups marked for it and those that are nobody's child in this
        // family and group; deeper levels list only the children of the choice above.
        condicao = " cod_familia = :familia and cod_grupo = :grupo and ((exibe_pri_nivel = 1) or(codigo not in (" +
                   aux + " )))";
      } else {
        condicao = " cod_familia = :familia and cod_grupo = :grupo and codigo in (" + aux +
                   " and cod_subgrupo_pai = :anterior )";
        p.Set("anterior", Codigo(acima));
      }
    }
    Refiltra(tb, condicao, p);
    Recarrega(*edSubGrupo[nivel - 1]);
  } catch (const std::exception& e) {
    Registra(e.what());
  }
}

// In bound use the record's field is cleared and the box follows it; unbound, the box itself is
// emptied. A record being browsed is put into edit first, while one already being edited or
// inserted is left in its state.
void TFrame_SubGrupos::Limpa(TTBLookupCombo& box, const std::string& campo) {
  if (DataSource && DataSource->DataSet) {
    if (Field* f = DataSource->DataSet->FindField(campo)) {
      if (DataSource->DataSet->State() == DataSetState::dsBrowse) DataSource->DataSet->Edit();
      f->Clear();
    }
  } else {
    box.setCurrentIndex(-1);
    box.clearEditText();
  }
  GuardaValor(box);
}

void TFrame_SubGrupos::LimpaAbaixo(int de) {
  if (de == 0) Limpa(*edGrupo, DataFieldGrupo);
  // For `de` 0 the group is cleared above and max(0, 1) starts this loop at level 1; for `de` 3 it
  // clears levels 3 to 7.
  for (int n = std::max(de, 1); n <= kNiveis; ++n) Limpa(*edSubGrupo[n - 1], DataFieldSubGrupo[n - 1]);
}

void TFrame_SubGrupos::FechouComMudanca(TTBLookupCombo& box, const std::function<void()>& mudou) {
  const bool mudouEscolha = box.ValorItem() != ValorAnterior(box);
  // Stored before the early return and before `mudou`, so the next closing is compared with this
  // choice.
  GuardaValor(box);
  if (!mudouEscolha) return;
  try {
    // Moves the box's table to the new choice before the lists below are filtered by it.
    Codigo(box);
    mudou();
  } catch (const std::exception& e) {
    Registra(e.what());
  }
}

void TFrame_SubGrupos::edFamiliaCloseUp() {
  FechouComMudanca(*edFamilia, [this] {
    if (!EmBranco(*edFamilia)) LimpaAbaixo(0);
    FiltrarGrupo();
  });
}

void TFrame_SubGrupos::edGrupoCloseUp() {
  FechouComMudanca(*edGrupo, [this] {
    // The lower choices are cleared first, as they belong to the previous group; only level 1 is
    // refiltered, since the levels below it are now blank.
    LimpaAbaixo(1);
    FiltrarSubGrupo(1);
  });
  if (OnCloseUp) OnCloseUp(edGrupo);
}

void TFrame_SubGrupos::edSubGrupoCloseUp(int nivel) {
  if (nivel < 1 || nivel > kNiveis) return;
  TTBLookupCombo* box = edSubGrupo[nivel - 1];
  FechouComMudanca(*box, [this, nivel] {
    // Level 7 has nothing below it to clear or filter.
    if (nivel < kNiveis) {
      LimpaAbaixo(nivel + 1);
      FiltrarSubGrupo(nivel + 1);
    }
  });
  if (OnCloseUp) OnCloseUp(box);
}

void TFrame_SubGrupos::edClassificacaoCloseUp() {
  // There is no dependent list to update, but a changed choice still moves the classification
  // table to its row.
  FechouComMudanca(*edClassificacao, [] {});
  if (OnCloseUp) OnCloseUp(edSubGrupo[kNiveis - 1]);
}

// Rebuilds a list as the user enters its box, so it matches the choices above even when those
// changed without a list being closed. The event is then passed on, so the box still receives its
// focus.
bool TFrame_SubGrupos::eventFilter(QObject* objeto, QEvent* evento) {
  if (evento->type() == QEvent::FocusIn && !atualizando_) {
    if (objeto == edGrupo) FiltrarGrupo();
    for (int n = 0; n < kNiveis; ++n)
      if (objeto == edSubGrupo[n]) FiltrarSubGrupo(n + 1);
  }
  return QFrame::eventFilter(objeto, evento);
}

}  // namespace vyn::ui
