/*
 * Adds a document group to the generic search window and turns its three text boxes into an extra
 * condition. Control starts in the configuration combo: leaving it or pressing Enter makes
 * PreencheDaConfiguracao look up the configuration, then its parameter row, and copy series,
 * sub-series and model into the boxes. FiltroAntes reads only those boxes, so values typed by hand
 * and values filled from a configuration follow the same path. SetConexao has to come before any
 * lookup, because both configuration tables and the dictionary check in CamposDoSelect use that
 * connection.
 */
#include "framework/ui/search/fm_pesquisa_nota_fiscal.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>

#include "core/regional.h"
#include "core/register_log.h"
#include "framework/data/search/pesquisa_filtros.h"
#include "framework/ui/search/combo_tabela.h"
#include "framework/ui/search/pesquisa_gemeos.h"
#include "framework/util/notifier.h"

namespace vyn::ui {

namespace {

constexpr const char* kSqlCampoDicionario =
    "select nome, lookup_arquivo from satrib where (upper(arquivo) = :arquivo) and (nome = :nome)";

QLineEdit* Caixa(const char* nome, QWidget* pai) {
  auto* e = new QLineEdit(pai);
  e->setObjectName(nome);
  return e;
}

}  // namespace

TFMPesquisaNotaFiscal::TFMPesquisaNotaFiscal(QWidget* parent) : TFMPesquisa(parent) {
  setObjectName("FMPesquisaNotaFiscal");
  variante_.secaoNome = "NOME_PESQ_PADRAO_NF";
  variante_.secaoOpcao = "OPCAO_PESQ_PADRAO_NF";
  variante_.secaoFonetica = "BUSFONETICA_PESQ_NF";
  variante_.gravaAtivo = false;
  variante_.prefixoVisoes = "PESQ_PADRAO_NF";
  variante_.alturaTela = 0.8;
  variante_.indicePadrao = "cod_empresa";
  variante_.foneticaEmData = true;
  TBCFG_NF = std::make_unique<data::TTB>("TBCFG_NF");
  TBCFG_NF->SetTableName("TCFG_NF");
  TbCFG_NF_Parametro = std::make_unique<data::TTB>("TbCFG_NF_Parametro");
  TbCFG_NF_Parametro->SetTableName("TCFG_NF_PARAMETROS");

  GBDocumento = new QGroupBox("Pesquisa por Modelo NF, Serie NF e Sub Serie NF", this);
  // The combo keeps a raw pointer to TBCFG_NF, so the table has to be created first.
  edConfig = new TComboTabela(TBCFG_NF.get(), "descricao", GBDocumento);
  edConfig->setObjectName("edConfig");
  edModelo = Caixa("edModelo", GBDocumento);
  edSerie = Caixa("edSerie", GBDocumento);
  edSubSerie = Caixa("edSubSerie", GBDocumento);
  auto* linha = new QFormLayout(GBDocumento);
  linha->addRow("Configuração da NF", edConfig);
  linha->addRow("Modelo da NF", edModelo);
  linha->addRow("Série NF", edSerie);
  linha->addRow("Sub Série NF", edSubSerie);
  layoutPrincipal_->insertWidget(1, GBDocumento);

  // Closes and reopens the table each time it is called, so the list follows the company set at
  // that moment rather than the one at construction. Empresa() turns an unset company (0) into 1,
  // and the filter then binds cfg_empresa = 1.
  edConfig->AntesDeAbrir = [this] {
    TBCFG_NF->Close();
    TBCFG_NF->FFiltro3 = "cod_empresa = :cfg_empresa";
    TBCFG_NF->FFiltro3Params = data::Params{{"cfg_empresa", Value(static_cast<int64_t>(Empresa()))}};
    TBCFG_NF->SetSqlFiltered(true);
    TBCFG_NF->Open();
  };
  edConfig->AoMudar = [this] { PreencheDaConfiguracao(); };
  // The combo and its inner line edit are separate objects that receive their own focus and key
  // events, so both are watched.
  for (QObject* o : std::initializer_list<QObject*>{edConfig, edConfig->lineEdit(), edModelo, edSerie, edSubSerie})
    o->installEventFilter(this);
}

TFMPesquisaNotaFiscal::~TFMPesquisaNotaFiscal() = default;

void TFMPesquisaNotaFiscal::SetConexao(data::TJUVConnection* conexao) {
  conexao_ = conexao;
  SetConexaoConsulta(conexao);
  SetConexaoResultado(conexao);
  TBCFG_NF->SetConnection(conexao);
  TbCFG_NF_Parametro->SetConnection(conexao);
}

// Both lookups must succeed: the description within the company gives "codigo", and that code with
// the company finds the parameter row. If either finds nothing, achou stays false and the three
// boxes are emptied, so values of an earlier configuration don't remain in the filter.
void TFMPesquisaNotaFiscal::PreencheDaConfiguracao() {
  bool achou = false;
  try {
    // A description can be typed without ever dropping the list down, and then nothing has opened
    // the table yet; the combo's own hook is reused so the company filter is the same.
    if (!TBCFG_NF->Active()) edConfig->AntesDeAbrir();
    const Value empresa(static_cast<int64_t>(Empresa()));
    if (TBCFG_NF->LocateTB("cod_empresa;descricao", {empresa, Value(edConfig->currentText().toStdString())}) &&
        TbCFG_NF_Parametro->PosicionaTB(
            "cod_empresa = :cfg_empresa and COD_CFG_NF = :cfg_codigo",
            data::Params{{"cfg_empresa", empresa}, {"cfg_codigo", TBCFG_NF->FieldByName("codigo").AsValue()}}, false)) {
      achou = true;
      edSerie->setText(QString::fromStdString(TbCFG_NF_Parametro->FieldByName("serie_nf").AsString()));
      edSubSerie->setText(QString::fromStdString(TbCFG_NF_Parametro->FieldByName("sub_serie_nf").AsString()));
      edModelo->setText(QString::fromStdString(TbCFG_NF_Parametro->FieldByName("modelo_nf").AsString()));
    }
  } catch (const std::exception& e) {
    RegisterLog::Log("Pesquisa NF: configuração: " + std::string(e.what()), LogColor::clRed);
  }
  if (!achou)
    for (QLineEdit* e : {edSerie, edSubSerie, edModelo}) e->clear();
}

// The helper receives model, series and sub-series in that order and writes its bound values into
// the caller's params, so the returned text and params belong together.
std::string TFMPesquisaNotaFiscal::FiltroAntes(data::Params& params) {
  return data::FiltroDocumentoNotaFiscal(
      {edModelo->text().toStdString(), edSerie->text().toStdString(), edSubSerie->text().toStdString()}, params);
}

// Keeps the order of the fields that are found. With no connection there is no dictionary to ask,
// and the list goes back unchecked.
std::vector<std::string> TFMPesquisaNotaFiscal::CamposDoSelect(const std::string& tabela,
                                                               std::vector<std::string> campos) {
  if (conexao_ == nullptr) return campos;
  std::vector<std::string> achados;
  for (const std::string& campo : campos) {
    // One query per field. The SQL upper-cases only "arquivo" and compares "nome" as stored, so
    // the field name is upper-cased here.
    const MemTable linhas = conexao_->Link().Query(
        kSqlCampoDicionario, data::Params{{"arquivo", Value(UpperCase(tabela))}, {"nome", Value(UpperCase(campo))}});
    if (linhas.RowCount() > 0) {
      achados.push_back(campo);
      continue;
    }
    util::MsgInfo("Campo \"" + campo + "\" da cláusula de seleção da tabela de Pesquisa (XTB) \"" + tabela +
                      "\" não encontrado!\rVerificar propriedade _CamposSQL e/ou _CamposAdicionaisXTbPesquisa",
                  396, 860);
  }
  return achados;
}

// The adjustments come after the base handler and on the first show only; a later show keeps what
// the user typed in EPesquisa.
void TFMPesquisaNotaFiscal::showEvent(QShowEvent* evento) {
  const bool primeira = !preparada_;
  preparada_ = true;
  TFMPesquisa::showEvent(evento);
  if (!primeira) return;
  RGAtivos->setVisible(false);  // invoices have no active/inactive choice
  EPesquisa->clear();
}

// The boxes are filled before the event goes on to the base class, so whatever the base does with
// Enter already finds the new model, series and sub-series. The event is not consumed here.
bool TFMPesquisaNotaFiscal::eventFilter(QObject* objeto, QEvent* evento) {
  const bool config = objeto == edConfig || objeto == edConfig->lineEdit();
  // Leaving the box fills the others; its own list opening does not leave it.
  if (config && evento->type() == QEvent::FocusOut &&
      static_cast<QFocusEvent*>(evento)->reason() != Qt::PopupFocusReason)
    PreencheDaConfiguracao();
  if (config && evento->type() == QEvent::KeyPress) {
    const int tecla = static_cast<QKeyEvent*>(evento)->key();
    if (tecla == Qt::Key_Return || tecla == Qt::Key_Enter) PreencheDaConfiguracao();  // then the search runs
  }
  return TFMPesquisa::eventFilter(objeto, evento);
}

// The window lives on the stack for the length of the call, and its connection is set before it is
// shown.
std::string ExecutaPesquisaNotaFiscal(TPesquisa& c) {
  const std::optional<TContextoPesquisa> x = ContextoDoComponente(c);
  if (!x) return {};
  TFMPesquisaNotaFiscal f(QApplication::activeWindow());
  f.SetConexao(x->conexao);
  return MostraGemeo(c, f, x->empresa, "TNOTA_FISCAL");
}

}  // namespace vyn::ui
