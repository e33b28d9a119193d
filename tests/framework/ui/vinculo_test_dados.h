#pragma once
// What the data-aware control tests share: a small product table in memory
// and the process log's lines while a test runs.
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/dataset/dataset.h"
#include "core/register_log.h"
#include "framework/data/tb/componentes.h"
#include "framework/util/notifier.h"
#include "framework/util/notifier_spy.h"
#include "support/janela.h"
#include "support/log_lines.h"

namespace vyn::test {

// CODIGO, NOME, QTDE, PRECO, ATIVO ("1"/"0"), DATA; three rows.
inline MemTable Produtos() {
  MemTable t("TPRODUTO");
  t.AddColumn(Column{"CODIGO", FieldType::dtInt32});
  t.AddColumn(Column{"NOME", FieldType::dtWideString, 40});
  t.AddColumn(Column{"QTDE", FieldType::dtInt32});
  t.AddColumn(Column{"PRECO", FieldType::dtDouble});
  t.AddColumn(Column{"ATIVO", FieldType::dtWideString, 1});
  t.AddColumn(Column{"DATA", FieldType::dtDateTime});
  t.AppendRow({1, "Parafuso", 10, 1234.5, "1", Value::FromDateTime(46000.5)});
  t.AppendRow({2, "Porca", 20, 0.25, "0", Value()});
  t.AppendRow({3, "Arruela", 30, Value(), Value(), Value::FromDateTime(46001.0)});
  return t;
}

class ComLog : public ::testing::Test {
 protected:
  ComLog() { Aplicacao(); }  // before a fixture's widgets
  void SetUp() override {
    linhas_ = std::make_shared<LinhasDoLog>();
    RegisterLog::SetProperties(linhas_, "", "", 0);
    // A box a control shows is recorded, never a modal window left open.
    caixas_ = std::make_shared<NotifierSpy>();
    notifierAnterior_ = util::GetNotifier();
    util::SetNotifier(caixas_);
  }
  void TearDown() override {
    util::SetNotifier(notifierAnterior_);
    RegisterLog::SetProperties(nullptr, "", "", 0);
  }
  std::vector<std::string> Linhas() const { return linhas_->Linhas(); }
  std::shared_ptr<LinhasDoLog> linhas_;
  std::shared_ptr<NotifierSpy> caixas_;
  std::shared_ptr<util::Notifier> notifierAnterior_;
};

// A shown window over the product table in memory, bound through fonte_.
class ComProdutos : public ComLog {
 protected:
  void SetUp() override {
    ComLog::SetUp();
    dados_ = std::make_unique<DataSet>(Produtos());
    dados_->Open();
    fonte_.DataSet = dados_.get();
    janela_.resize(500, 400);
    janela_.show();
  }
  void TearDown() override {
    fonte_.DataSet = nullptr;
    ComLog::TearDown();
  }
  // A control on the window bound to `campo`.
  template <class C>
  C* Novo(const char* campo) {
    auto* c = new C(&janela_);
    c->SetDataField(campo);
    c->SetDataSource(&fonte_);
    c->show();
    return c;
  }
  std::unique_ptr<DataSet> dados_;
  data::TDS fonte_;
  QWidget janela_;
};

}  // namespace vyn::test
