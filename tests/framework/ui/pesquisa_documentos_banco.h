#pragma once
// The generic search's database with the invoice, supplier and
// chart-of-accounts rows on top (pesquisa_documentos.sql), the dictionary
// read again, user 12, and helpers to drive a twin window offscreen.
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/data/pesquisa_banco.h"
#include "framework/data/tb/tb.h"
#include "framework/util/globais.h"
#include "support/janela.h"
#include "support/wait.h"

namespace vyn::test {

class PesquisaDocumentos : public PesquisaBanco {
 protected:
  void SetUp() override {
    Aplicacao();
    PesquisaBanco::SetUp();
    LoadFixture(direct_, "pesquisa_documentos.sql");
    conn_->AtualizaSAtrib();
    globais_ = util::Globais();
    util::Globais().XCodUsuario = 12;
  }
  void TearDown() override {
    util::Globais() = globais_;
    PesquisaBanco::TearDown();
  }
  // The values of `campo` in the table's rows, in its order, as text.
  static std::vector<std::string> Valores(const data::TTB& tb, const std::string& campo) {
    std::vector<std::string> v;
    if (!tb.Active()) return v;
    const Field& f = tb.FieldByName(campo);
    for (size_t i = 0; i < tb.RecordCount(); ++i) v.push_back(tb.RecordValue(i, f).AsString());
    return v;
  }
  bool Mensagem(const std::string& texto) {
    const auto e = spy_->Eventos();
    return std::find(e.begin(), e.end(), "mensagem " + texto) != e.end();
  }
  // An open company table on `codigo`, for a search component.
  std::unique_ptr<data::TTB> Empresa(int codigo) {
    auto tb = std::make_unique<data::TTB>("TBEmpresa");
    tb->SetConnection(conn_.get());
    tb->SetTableName("TEMPRESA");
    tb->Loaded();
    tb->PosicionaTB("codigo = " + std::to_string(codigo));
    return tb;
  }
  using S = std::vector<std::string>;
  util::GlobaisFramework globais_;
};

}  // namespace vyn::test
