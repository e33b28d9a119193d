#pragma once
// The generic search's database with the search components' tables (the
// product classification, partners, chart of accounts, invoices,
// processes), the company table open on company 1, user 12, the log kept,
// and no search window installed until a case installs one.
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/register_log.h"
#include "framework/data/pesquisa_banco.h"
#include "framework/ui/search/fm_pesquisa.h"
#include "framework/ui/search/pesquisa.h"
#include "framework/util/globais.h"
#include "support/janela.h"
#include "support/log_lines.h"

namespace vyn::test {

class ComponentesBanco : public PesquisaBanco {
 protected:
  void SetUp() override {
    Aplicacao();
    PesquisaBanco::SetUp();
    LoadFixture(direct_, "pesquisa_componentes.sql");
    conn_->AtualizaSAtrib();
    globais_ = util::Globais();
    util::Globais().XCodUsuario = 12;
    data::TTB::SetJanelaPesquisa(nullptr);
    ui::SetFabricaPesquisaJUV(nullptr);
    linhas_ = std::make_shared<LinhasDoLog>();
    RegisterLog::SetProperties(linhas_, "", "", 0);
    empresa_.SetConnection(conn_.get());
    empresa_.SetTableName("TEMPRESA");
    empresa_._TabelaVaziaPrimeiraExecucao = false;
    empresa_.SetIndexFieldNamesTB("CODIGO");
    empresa_.Loaded();
    empresa_.Open();
    ASSERT_TRUE(empresa_.LocateTB("CODIGO", Value(int64_t{1})));
  }
  void TearDown() override {
    data::TTB::SetJanelaPesquisa(nullptr);
    ui::SetFabricaPesquisaJUV(nullptr);
    RegisterLog::SetProperties(nullptr, "", "", 0);
    empresa_.Close();
    util::Globais() = globais_;
    PesquisaBanco::TearDown();
  }
  bool LogTem(const std::string& trecho) const {
    for (const auto& l : linhas_->Linhas())
      if (l.find(trecho) != std::string::npos) return true;
    return false;
  }
  // The search window shown: the text searched on Enter.
  static void Procura(ui::TFMPesquisa& f, const QString& texto) {
    ASSERT_TRUE(Ate([&] { return f.EPesquisa->hasFocus(); }));
    f.EPesquisa->setText(texto);
    QTest::keyClick(f.EPesquisa, Qt::Key_Return);
  }
  // A column of the rows found, sorted.
  static std::vector<std::string> Coluna(const DataSet& tb, const std::string& campo) {
    std::vector<std::string> v;
    if (!tb.Active()) return v;
    const auto c = tb.Table().FindColumn(campo);
    if (!c) return v;
    for (size_t i = 0; i < tb.RecordCount(); ++i) v.push_back(tb.RowAt(i).at(*c).AsString());
    std::sort(v.begin(), v.end());
    return v;
  }

  util::GlobaisFramework globais_;
  std::shared_ptr<LinhasDoLog> linhas_;
  data::TTB empresa_{"tbEmpresa"};
};

}  // namespace vyn::test
