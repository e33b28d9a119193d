/*
 * Narrows the generic product search by the classification chosen in a frame placed above it. The
 * constructor sets the base window's options and creates the company and material tables the frame
 * works with. SetConexao has to hand out the connection before AntesDeListar opens the company
 * table, reads how sub-groups are linked and fills the boxes. FiltroClassificacao then turns the
 * choices into SQL text with bound codes. The frame holds plain pointers into this window, so
 * their lifetimes are tied together.
 */
#include "framework/ui/search/fm_pesquisa_produto.h"

#include <stdexcept>

#include "core/regional.h"
#include "core/register_log.h"
#include "framework/ui/controls/controles_combo.h"
#include "framework/ui/grid/juv_cxgrid.h"

namespace vyn::ui {

namespace {

constexpr const char* kDefinicaoProduto = "TPRODUTO_P_N_ES";

// Products of the company whose family has the material classification;
// the codes stay in the database.
constexpr const char* kFiltroMaterial =
    " (CODIGO IN ( SELECT TPRODUTO.CODIGO FROM TPRODUTO      INNER JOIN TFAMILIA ON (                              "
    "TPRODUTO.COD_EMPRESA = TFAMILIA.COD_EMPRESA AND                              TPRODUTO.COD_FAMILIA = "
    "TFAMILIA.CODIGO)  WHERE TPRODUTO.COD_EMPRESA = :cla_empresa AND TFAMILIA.COD_CLA_MATERIAL = :cla_material)) and ";

}  // namespace

TFMPesquisa_::TFMPesquisa_(QWidget* parent) : TFMPesquisa(parent) {
  setObjectName("FMPesquisa_");
  variante_.secaoNome = "NOME_PESQ_ITEM";
  variante_.secaoOpcao = "OPCAO_PESQ_ITEM";
  variante_.secaoAtivo = "ATIVO_PESQ_ITEM";
  variante_.secaoFonetica = "BUSFONETICA_PESQ_ITEM";
  variante_.gravaAtivo = false;
  variante_.prefixoVisoes = "PESQ_PADRAO_PRODUTO";
  variante_.alturaTela = 0.8;
  variante_.larguraOpcao = 249;
  variante_.caixaData = false;
  variante_.indicePadrao = "cod_empresa";
  variante_.definicaoReserva = kDefinicaoProduto;

  TBEmpresa = std::make_unique<data::TTB>("TBEmpresa");
  TBEmpresa->SetTableName("TEMPRESA.DB");
  TBEmpresa->_TabelaVaziaPrimeiraExecucao = false;
  DSEmpresa.DataSet = TBEmpresa.get();
  TBClaMaterial = std::make_unique<data::TTB>("TBClaMaterial");
  TBClaMaterial->SetTableName("TCLASSIFICACAO_MATERIAL");
  TBClaMaterial->_TabelaVaziaPrimeiraExecucao = false;
  DSClaMaterial.DataSet = TBClaMaterial.get();

  Frame_SubGrupos1 = new TFrame_SubGrupos(this);
  Frame_SubGrupos1->setGeometry(6, 0, Frame_SubGrupos1->width(), 87);
  layoutPrincipal_->insertWidget(0, Frame_SubGrupos1);
  XGravarNomePesquisa = false;
  XNomePesquisaSalva.clear();
  TBGridPesq->_SalvarAutomaticamenteUltimoLayout = true;
  // A grid that already loads the layout menu at this point would build the wrong one, so
  // construction stops here.
  if (TBGridPesq->_CarregarMenuVisoesLayout) throw std::logic_error("Deve inicar sem visão para não criar menu errado");
}

// The frame is deleted by hand because Qt would delete it as a child only in the base destructor,
// after TBEmpresa and TBClaMaterial had been destroyed as members.
TFMPesquisa_::~TFMPesquisa_() {
  // The frame's tables are details of the company table.
  delete Frame_SubGrupos1;
  DSEmpresa.DataSet = nullptr;
  DSClaMaterial.DataSet = nullptr;
}

// The frame only stores the pointer here; its lists load in AtualizaCombos, which returns at once
// while Connection is null.
void TFMPesquisa_::SetConexao(data::TJUVConnection* conexao) {
  SetConexaoConsulta(conexao);
  SetConexaoResultado(conexao);
  TBEmpresa->SetConnection(conexao);
  TBClaMaterial->SetConnection(conexao);
  Frame_SubGrupos1->Connection = conexao;
}

std::string TFMPesquisa_::NomeDado(const std::string&, const std::string& NomePesquisa) const {
  return SameText(NomePesquisa, "TPRODUTO_P_CODI") ? std::string(kDefinicaoProduto) : NomePesquisa;
}

void TFMPesquisa_::AntesDeListar() {
  XOK = false;
  TBEmpresa->_DesabilitaRelacionamento = true;
  TBEmpresa->Open();
  TBEmpresa->_DesabilitaRelacionamento = false;
  // The frame's family, group and sub-group tables take this row as their master, so the company
  // must be current before AtualizaCombos runs.
  TBEmpresa->LocateTB("codigo", Value(static_cast<int64_t>(XCodEmpresa)));
  TFrame_SubGrupos& frame = *Frame_SubGrupos1;
  frame.SubNiveisIndependentes = false;
  if (data::TJUVConnection* c = TBClaMaterial->Connection()) {
    try {
      const MemTable t =
          c->Link().Query(" SELECT SG_NIVEIS_INDEPENDENTES FROM TFAM_CFG  WHERE COD_EMPRESA = :cod_empresa",
                          data::Params{{"cod_empresa", Value(static_cast<int64_t>(XCodEmpresa))}});
      // Only a first row holding 1 turns independent levels on; no row, a NULL, another number or
      // a failed query keeps the false set above.
      frame.SubNiveisIndependentes = t.RowCount() > 0 && !t.Get(0, 0).IsNull() && t.Get(0, 0).AsInteger() == 1;
    } catch (const std::exception& e) {
      RegisterLog::Log("Pesquisa de produtos: " + std::string(e.what()), LogColor::clRed);
    }
  }
  frame.DSEmpresa = &DSEmpresa;
  frame.LookupTableClassificacao = TBClaMaterial.get();
  frame.LookupFieldClassificacao = "DESCRICAO";
  // AtualizaCombos opens this table only when it is inactive, so closing it here makes the list
  // load again.
  TBClaMaterial->Close();
  frame.AtualizaCombos();
  EPesquisa->clear();
}

// With family 10, group 2 and no sub-group, the text is "cod_familia = :cla_familia and cod_grupo
// = :cla_grupo and ", with 10 and 2 in `params`. The material condition is added independently of
// the family.
std::string TFMPesquisa_::FiltroClassificacao(data::Params& params) {
  TFrame_SubGrupos& f = *Frame_SubGrupos1;
  std::string filtro;
  if (!TFrame_SubGrupos::EmBranco(*f.edFamilia)) {
    filtro = "cod_familia = :cla_familia";
    params.Set("cla_familia", f.Codigo(*f.edFamilia));
    if (!TFrame_SubGrupos::EmBranco(*f.edGrupo)) {
      filtro += " and cod_grupo = :cla_grupo";
      params.Set("cla_grupo", f.Codigo(*f.edGrupo));
    }
    // A level counts only below a chosen one.
    for (int n = 1; n <= TFrame_SubGrupos::kNiveis; ++n) {
      TTBLookupCombo& box = *f.edSubGrupo[n - 1];
      if (TFrame_SubGrupos::EmBranco(box)) break;
      const std::string nome = "cla_sub" + std::to_string(n);
      filtro += (n == 1 ? " and cod_subGrupo1 = :" : " and cod_subgrupo" + std::to_string(n) + " = :") + nome;
      params.Set(nome, f.Codigo(box));
    }
    filtro += " and ";
  }
  if (!TFrame_SubGrupos::EmBranco(*f.edClassificacao)) {
    filtro += kFiltroMaterial;
    // Company 0 is replaced by 1 for the material condition.
    params.Set("cla_empresa", Value(static_cast<int64_t>(XCodEmpresa == 0 ? 1 : XCodEmpresa)));
    params.Set("cla_material", f.Codigo(*f.edClassificacao));
  }
  return filtro;
}

}  // namespace vyn::ui
