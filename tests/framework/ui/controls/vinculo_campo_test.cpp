// The field link against a dataset in memory: it follows the cursor, the
// state and the field, writes only where the source allows it, and
// survives a wrong field, a closed dataset and either side going first.
#include "framework/ui/controls/vinculo_campo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/ui/vinculo_test_dados.h"
#include "support/log_lines.h"

namespace vyn::ui {
namespace {

class Vinculo : public test::ComLog {
 protected:
  void SetUp() override {
    test::ComLog::SetUp();
    dados_ = std::make_unique<DataSet>(test::Produtos());
    dados_->Open();
    fonte_.DataSet = dados_.get();
    vinculo_ = std::make_unique<VinculoCampo>("eNome");
    vinculo_->aoMudarDados = [this] { ++dadosMudaram_; };
    vinculo_->aoMudarEstado = [this] { ++estadoMudou_; };
  }
  std::unique_ptr<DataSet> dados_;
  data::TDS fonte_;
  std::unique_ptr<VinculoCampo> vinculo_;
  int dadosMudaram_ = 0, estadoMudou_ = 0;
};

TEST_F(Vinculo, FollowsCursorStateAndItsOwnFieldOnly) {
  vinculo_->SetDataField("nome");  // names compare ignoring case
  vinculo_->SetDataSource(&fonte_);
  EXPECT_EQ(vinculo_->Valor().AsString(), "Parafuso");
  dadosMudaram_ = estadoMudou_ = 0;
  dados_->Next();
  EXPECT_EQ(dadosMudaram_, 1);
  EXPECT_EQ(vinculo_->Valor().AsString(), "Porca");
  dados_->Edit();
  EXPECT_EQ(estadoMudou_, 1);
  dadosMudaram_ = 0;
  dados_->FieldByName("QTDE").SetValue(5);  // another field
  EXPECT_EQ(dadosMudaram_, 0);
  dados_->FieldByName("NOME").SetValue("Arruela");
  EXPECT_EQ(dadosMudaram_, 1);
  EXPECT_EQ(vinculo_->Valor().AsString(), "Arruela");
  dados_->Cancel();
  EXPECT_EQ(vinculo_->Valor().AsString(), "Porca");
}

TEST_F(Vinculo, WritesOnlyWhenEditingOrByAutoEdit) {
  vinculo_->SetDataField("NOME");
  vinculo_->SetDataSource(&fonte_);
  // Browsing without AutoEdit: read-only in effect, nothing logged.
  EXPECT_FALSE(vinculo_->PodeEditar());
  EXPECT_FALSE(vinculo_->Grava(Value("x")));
  EXPECT_EQ(dados_->State(), DataSetState::dsBrowse);
  EXPECT_EQ(dados_->FieldByName("NOME").AsString(), "Parafuso");
  EXPECT_TRUE(Linhas().empty());
  // An editing dataset takes it.
  dados_->Edit();
  EXPECT_TRUE(vinculo_->Grava(Value("Prego")));
  dados_->Post();
  EXPECT_EQ(dados_->FieldByName("NOME").AsString(), "Prego");
  // AutoEdit puts a browsing dataset into editing.
  fonte_.AutoEdit = true;
  dadosMudaram_ = 0;
  EXPECT_TRUE(vinculo_->Grava(Value("Rebite")));
  EXPECT_EQ(dados_->State(), DataSetState::dsEdit);
  EXPECT_EQ(dadosMudaram_, 0);  // our own write is not shown back
  dados_->Post();
  EXPECT_EQ(dados_->Table().Rows()[0][1].AsString(), "Rebite");
  // A read-only field never.
  dados_->FieldByName("NOME").readOnly = true;
  EXPECT_FALSE(vinculo_->Grava(Value("y")));
  EXPECT_EQ(dados_->State(), DataSetState::dsBrowse);
}

TEST_F(Vinculo, BadValuesAndWrongBindingsAreLogLinesNotCrashes) {
  fonte_.AutoEdit = true;
  vinculo_->SetDataField("QTDE");
  vinculo_->SetDataSource(&fonte_);
  EXPECT_FALSE(vinculo_->Grava(Value("12a")));
  EXPECT_EQ(dados_->FieldByName("QTDE").AsInteger(), 10);
  ASSERT_EQ(Linhas().size(), 1u);
  EXPECT_NE(Linhas()[0].find("eNome: campo QTDE: '12a' is not a valid value for field 'QTDE'"), std::string::npos)
      << Linhas()[0];
  // Without the log line when the caller asks (a text still being typed).
  dados_->Cancel();
  EXPECT_FALSE(vinculo_->Grava(Value("x"), false));
  EXPECT_EQ(Linhas().size(), 1u);

  // An unknown field: one line when bound, no value, no write.
  dados_->Cancel();
  vinculo_->SetDataField("NAO_EXISTE");
  ASSERT_EQ(Linhas().size(), 2u);
  EXPECT_NE(Linhas()[1].find("eNome: campo NAO_EXISTE: campo não encontrado"), std::string::npos);
  EXPECT_TRUE(vinculo_->Valor().IsNull());
  EXPECT_FALSE(vinculo_->Grava(Value("1")));
  EXPECT_EQ(Linhas().size(), 2u);

  // A closed dataset: told, then no value, no write.
  vinculo_->SetDataField("NOME");
  dadosMudaram_ = 0;
  dados_->Close();
  EXPECT_EQ(dadosMudaram_, 1);
  EXPECT_TRUE(vinculo_->Valor().IsNull());
  EXPECT_FALSE(vinculo_->Grava(Value("x")));
  EXPECT_FALSE(vinculo_->Navegando());

  // Unbound: nothing at all.
  VinculoCampo solto("solto");
  solto.SetDataField("NOME");
  EXPECT_TRUE(solto.Valor().IsNull());
  EXPECT_FALSE(solto.Grava(Value("x")));
  EXPECT_EQ(Linhas().size(), 2u);
}

TEST_F(Vinculo, EitherSideMayGoFirst) {
  vinculo_->SetDataField("NOME");
  vinculo_->SetDataSource(&fonte_);
  // The dataset first: the link forgets it and says so.
  estadoMudou_ = dadosMudaram_ = 0;
  dados_.reset();
  fonte_.DataSet = nullptr;
  EXPECT_EQ(vinculo_->Dados(), nullptr);
  EXPECT_EQ(estadoMudou_, 1);
  EXPECT_EQ(dadosMudaram_, 1);
  EXPECT_TRUE(vinculo_->Valor().IsNull());
  EXPECT_FALSE(vinculo_->Grava(Value("x")));

  // The link first: the dataset's notices reach nobody (the sanitizer run
  // would see a stale observer).
  dados_ = std::make_unique<DataSet>(test::Produtos());
  dados_->Open();
  fonte_.DataSet = dados_.get();
  vinculo_->Religa();
  EXPECT_EQ(vinculo_->Valor().AsString(), "Parafuso");
  vinculo_.reset();
  dados_->Next();
  dados_->Edit();
  dados_->Cancel();
}

TEST_F(Vinculo, FollowsTheSourceAfterItsDataSetChanges) {
  vinculo_->SetDataField("NOME");
  vinculo_->SetDataSource(&fonte_);
  DataSet segundo(test::Produtos());
  segundo.Open();
  segundo.Last();
  fonte_.DataSet = &segundo;
  vinculo_->Religa();
  EXPECT_EQ(vinculo_->Valor().AsString(), "Arruela");
  dadosMudaram_ = 0;
  dados_->Next();  // the first no longer tells it anything
  EXPECT_EQ(dadosMudaram_, 0);
  segundo.First();
  EXPECT_EQ(dadosMudaram_, 1);
}

// A value the field holds already is not written: a browsing record stays
// browsing and no other control is told (a code typed as text for a
// number field counts as the same).
TEST_F(Vinculo, AnUnchangedValueIsLeftAlone) {
  fonte_.AutoEdit = true;
  vinculo_->SetDataField("CODIGO");
  vinculo_->SetDataSource(&fonte_);
  VinculoCampo outro("eOutro");
  int outroMudou = 0;
  outro.aoMudarDados = [&] { ++outroMudou; };
  outro.SetDataField("CODIGO");
  outro.SetDataSource(&fonte_);
  outroMudou = 0;
  for (const Value& v : {Value(1), Value("1"), Value(int64_t{1})}) {
    EXPECT_TRUE(vinculo_->Grava(v)) << v.AsString();
    EXPECT_EQ(dados_->State(), DataSetState::dsBrowse);
  }
  EXPECT_EQ(outroMudou, 0);
  EXPECT_TRUE(vinculo_->Grava(Value(7)));
  EXPECT_EQ(dados_->State(), DataSetState::dsEdit);
  EXPECT_GT(outroMudou, 0);
  dados_->Cancel();
}

// A control's step that changes the record it is being shown is not told
// of its own change again: one level, a log line, and the record shown.
TEST_F(Vinculo, AStepChangingTheRecordItShowsIsNotToldAgain) {
  fonte_.AutoEdit = true;
  vinculo_->SetDataField("NOME");
  vinculo_->SetDataSource(&fonte_);
  dados_->Edit();
  VinculoCampo::ZeraProfundidadeMaxima();
  int vezes = 0;
  // As a screen's handler that writes the field on every change.
  VinculoCampo teimoso("eTeimoso");
  teimoso.aoMudarDados = [&] {
    ++vezes;
    if (dados_->State() == DataSetState::dsEdit) dados_->FieldByName("NOME").SetValue("Rebite " + std::to_string(vezes));
  };
  teimoso.SetDataField("NOME");
  teimoso.SetDataSource(&fonte_);
  EXPECT_EQ(vezes, 1);
  dados_->FieldByName("NOME").SetValue("Prego");
  EXPECT_EQ(vezes, 2);
  EXPECT_EQ(dados_->FieldByName("NOME").AsString(), "Rebite 2");
  // Its own notice dropped; the other control shows the change inside it.
  EXPECT_LE(VinculoCampo::ProfundidadeMaxima(), 2);
  bool avisou = false;
  for (const std::string& l : Linhas()) avisou = avisou || l.find("eTeimoso: campo NOME: o registro mudou") != std::string::npos;
  EXPECT_TRUE(avisou);
  dados_->Cancel();
}

}  // namespace
}  // namespace vyn::ui
