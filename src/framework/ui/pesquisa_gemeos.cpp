/*
 * Dresses a search window with a component's options, runs it modally and answers the chosen
 * record's key; two helpers read the company code and the connection from the component.
 * MostraGemeo puts no connection on the window.
 */
#include "framework/ui/pesquisa_gemeos.h"

#include "core/register_log.h"
#include "framework/data/juv_connection.h"
#include "framework/ui/fm_pesquisa.h"

namespace vyn::ui {

std::optional<int> EmpresaDoComponente(const TPesquisa& c) {
  const Field* f = c._TBEmpresa && c._TBEmpresa->Active() ? c._TBEmpresa->FindField("codigo") : nullptr;
  if (f == nullptr) {
    RegisterLog::Log("Pesquisa: sem _TBEmpresa aberta com \"codigo\": nada escolhido", LogColor::clRed);
    return std::nullopt;
  }
  return static_cast<int>(f->AsInteger());
}

data::TJUVConnection* ConexaoDoComponente(const TPesquisa& c) {
  return c._Connection ? c._Connection : data::XConexaoPadrao();
}

std::string MostraGemeo(TPesquisa& c, TFMPesquisa& f, int empresa, const std::string& tabela) {
  f.Xtabela = tabela;
  f.XNomePesquisa = c._NomePesquisa;
  f.XCodEmpresa = empresa;
  f.xFiltrado = c._TrazerFiltrado;
  f.BtnUserButton1->setText(QString::fromStdString(c.UserCaption1));
  f.BtnUserButton2->setText(QString::fromStdString(c.UserCaption2));
  for (const auto& [botao, acao] : {std::pair{f.BtnUserButton1, &c.UserButtom1}, std::pair{f.BtnUserButton2, &c.UserButtom2}}) {
    // Drops the click handlers the button already has, so a window shown again does not run a
    // handler twice.
    QObject::disconnect(botao, &QPushButton::clicked, nullptr, nullptr);
    QPushButton* b = botao;
    // Points into the component, so the handler set at click time runs; the component must outlive
    // the window's exec.
    const TPesquisa::TUserButtom* a = acao;
    QObject::connect(b, &QPushButton::clicked, &f, [b, a] {
      if (*a) (*a)(b, nullptr);
    });
  }
  if (data::TTB* resultado = c._TTBPesquisa) {
    resultado->PacketRecords = 0;
    resultado->SetSqlFiltered(false);
    f.SetTabelaResultado(resultado);
    f.Xfiltro2 = c.xFiltro2;
  }
  f.exec();
  if (!f.XOK) return {};
  const data::TTB& tb = f.Resultado();
  // A confirmed window whose result table is closed or empty still answers "".
  return tb.Active() && !tb.IsEmpty() ? tb.RetornaValoresIndicePrimario() : std::string();
}

}  // namespace vyn::ui
