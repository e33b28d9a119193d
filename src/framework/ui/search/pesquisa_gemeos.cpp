/*
 * Prepares a search window on behalf of a search component, runs it modally and turns the record
 * left current into a key string. ContextoDoComponente settles the company and connection;
 * MostraGemeo takes only the company from it, so the window needs its connection before that call.
 * The component must outlive the window's button connections, which point into it.
 */
#include "framework/ui/search/pesquisa_gemeos.h"

#include "core/register_log.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/ui/search/fm_pesquisa.h"

namespace vyn::ui {

std::optional<TContextoPesquisa> ContextoDoComponente(const TPesquisa& c) {
  const Field* f = c._TBEmpresa && c._TBEmpresa->Active() ? c._TBEmpresa->FindField("codigo") : nullptr;
  data::TJUVConnection* conexao = c._Connection;
  if (!conexao && c._TTBPesquisa) conexao = c._TTBPesquisa->Connection();
  if (!conexao) conexao = data::XConexaoPadrao();
  if (f == nullptr || conexao == nullptr) {
    RegisterLog::Log("Pesquisa: sem _TBEmpresa aberta com \"codigo\" ou sem conexão: nada escolhido", LogColor::clRed);
    return std::nullopt;
  }
  return TContextoPesquisa{static_cast<int>(f->AsInteger()), conexao};
}

std::string ChaveEscolhida(bool ok, const data::TTB& tb) {
  return ok && tb.Active() && !tb.IsEmpty() ? tb.RetornaValoresIndicePrimario() : std::string();
}

std::string MostraGemeo(TPesquisa& c, TFMPesquisa& f, int empresa, const std::string& tabela,
                        const std::optional<std::string>& nomePesquisa) {
  f.Xtabela = tabela;
  f.XNomePesquisa = nomePesquisa.value_or(c._NomePesquisa);
  f.XCodEmpresa = empresa;
  f.xFiltrado = c._TrazerFiltrado;
  f.BtnUserButton1->setText(QString::fromStdString(c.UserCaption1));
  f.BtnUserButton2->setText(QString::fromStdString(c.UserCaption2));
  for (const auto& [botao, acao] :
       {std::pair{f.BtnUserButton1, &c.UserButtom1}, std::pair{f.BtnUserButton2, &c.UserButtom2}}) {
    // A window shown a second time would otherwise keep its earlier connections, and one click
    // would run a handler twice.
    QObject::disconnect(botao, &QPushButton::clicked, nullptr, nullptr);
    QPushButton* b = botao;
    const TPesquisa::TUserButtom* a = acao;
    // Only a pointer to the component's handler is captured, so emptiness is tested at the click,
    // and an unset handler makes the button do nothing.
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
  return ChaveEscolhida(f.XOK, f.Resultado());
}

}  // namespace vyn::ui
