// The framework's image control, navigator and layout control.
#include "framework/ui/controls/controles_tela.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QLineEdit>

#include <memory>
#include <string>
#include <vector>

#include "framework/data/framework_fixture.h"
#include "framework/data/tb/tabela_nota.h"
#include "framework/data/tb/tb.h"
#include "framework/ui/vinculo_test_dados.h"
#include "framework/util/globais.h"
#include "framework/util/interface_rotinas.h"
#include "framework/util/notifier.h"
#include "framework/util/notifier_spy.h"

namespace vyn::ui {
namespace {

TEST(Imagem, FitModesPlaceTheImage) {
  // One placement: an image size, the area it goes into, the mode, and the rectangle expected,
  // which may reach outside the area.
  struct Caso {
    QSize imagem, area;
    ModoAjusteImagem modo;
    QRect esperado;
  };
  const QSize area(200, 100);
  // The image is centred in the modes that keep its shape. Normal keeps the size, so 50x50 sits at
  // (200-50)/2 = 75 and (100-50)/2 = 25, and a 400x400 image starts at negative coordinates.
  // ProportionalStretch takes the smaller scale, min(4, 2) = 2, giving 100x100; Fill takes the
  // larger, 4, giving 200x200 that overhangs 50 above and below. An empty image gives an empty
  // rectangle.
  const std::vector<Caso> casos = {
      {{50, 50}, area, ModoAjusteImagem::ifmNormal, {75, 25, 50, 50}},
      {{400, 400}, area, ModoAjusteImagem::ifmNormal, {-100, -150, 400, 400}},
      {{50, 50}, area, ModoAjusteImagem::ifmStretch, {0, 0, 200, 100}},
      {{50, 50}, area, ModoAjusteImagem::ifmProportionalStretch, {50, 0, 100, 100}},
      {{400, 100}, area, ModoAjusteImagem::ifmProportionalStretch, {0, 25, 200, 50}},
      {{50, 50}, area, ModoAjusteImagem::ifmFit, {75, 25, 50, 50}},  // small: its own size
      {{400, 100}, area, ModoAjusteImagem::ifmFit, {0, 25, 200, 50}},
      {{50, 50}, area, ModoAjusteImagem::ifmFill, {0, -50, 200, 200}},
      {{0, 0}, area, ModoAjusteImagem::ifmStretch, {}},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(RetanguloImagem(c.imagem, c.area, c.modo), c.esperado)
        << static_cast<int>(c.modo) << " " << c.imagem.width() << "x" << c.imagem.height();
  // The names the scripts give map onto the same numbers.
  EXPECT_EQ(static_cast<ModoAjusteImagem>(*util::StrToModoAjusteImagem("ifmFit")), ModoAjusteImagem::ifmFit);
}

// Encodes an image as PNG in memory, through a buffer that writes into the byte array, to get the
// bytes a blob field would hold.
std::string Png(const QImage& imagem) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  imagem.save(&buffer, "PNG");
  return bytes.toStdString();
}

class Tela : public test::ComProdutos {};

TEST_F(Tela, ImageShowsTheFieldAndStoresPng) {
  MemTable t("FOTOS");
  t.AddColumn(Column{"FOTO", FieldType::dtBlob});
  QImage vermelha(4, 2, QImage::Format_RGB32);
  vermelha.fill(Qt::red);
  t.AppendRow({Value::FromBytes(Png(vermelha))});
  // The second record holds bytes that are no picture, for the last part of the test.
  t.AppendRow({Value::FromBytes("isto não é imagem")});
  DataSet fotos(std::move(t));
  fotos.Open();
  data::TDS fonte{&fotos, false};
  TTBImage imagem(&janela_);
  EXPECT_EQ(imagem.FitMode(), ModoAjusteImagem::ifmProportionalStretch);
  imagem.SetDataField("FOTO");
  imagem.SetDataSource(&fonte);
  EXPECT_EQ(imagem.Imagem().size(), QSize(4, 2));
  EXPECT_EQ(imagem.Imagem().pixelColor(0, 0), QColor(Qt::red));
  imagem.show();
  imagem.repaint();  // draws without fault
  // Browsing: a new picture is refused.
  QImage azul(3, 3, QImage::Format_RGB32);
  azul.fill(Qt::blue);
  // The source has no AutoEdit, so a picture offered while browsing is turned down with false and
  // the field keeps its own.
  EXPECT_FALSE(imagem.CarregaImagem(azul));
  fotos.Edit();
  EXPECT_TRUE(imagem.CarregaImagem(azul));
  const auto& gravado = std::get<Value::Bytes>(fotos.FieldByName("FOTO").AsValue().Raw()).data;
  // A PNG starts with one signature byte followed by the letters "PNG", so the blue image was
  // stored encoded and not as raw pixels.
  EXPECT_EQ(gravado.substr(1, 3), "PNG");
  fotos.Post();
  // A blob that is no picture: empty, and a log line.
  fotos.Next();
  EXPECT_TRUE(imagem.Imagem().isNull());
  // One line in total, so the readable picture earlier caused none.
  ASSERT_EQ(Linhas().size(), 1u);
  EXPECT_NE(Linhas()[0].find("TTBImage: campo FOTO: imagem que não se lê"), std::string::npos) << Linhas()[0];
}

TEST_F(Tela, NavigatorInsertAppendsAtTheEndEvenFromTheMiddle) {
  TTBNavigator nav(&janela_);
  EXPECT_EQ(nav.size(), QSize(350, 25));
  nav.SetDataSource(&fonte_);
  // Loaded swaps the standard insert button for a custom one that appends, which is why its action
  // is gone from the standard set and has to be found by its Anexa flag.
  nav.Loaded();
  // The insert button became a custom one with the append action.
  EXPECT_EQ(nav.Acao(TNavButtonStyle::nbsInsert), nullptr);
  QAction* incluir = nullptr;
  for (const auto& b : nav.Botoes())
    if (b.Anexa) incluir = b.Acao;
  ASSERT_NE(incluir, nullptr);
  // An ordinary insert would put the new row before this one; the row count and index checked
  // after the post show that it went to the end.
  dados_->Next();  // the middle row
  incluir->trigger();
  EXPECT_EQ(dados_->State(), DataSetState::dsInsert);
  EXPECT_TRUE(nav.Acao(TNavButtonStyle::nbsPost)->isEnabled());
  EXPECT_FALSE(nav.Acao(TNavButtonStyle::nbsEdit)->isEnabled());
  dados_->FieldByName("NOME").SetValue("Rebite");
  incluir->trigger();  // not browsing: nothing
  nav.Acao(TNavButtonStyle::nbsPost)->trigger();
  // Four rows and not five: the second press during the insert started no further record.
  ASSERT_EQ(dados_->Table().RowCount(), 4u);
  EXPECT_EQ(dados_->Table().Rows()[3][1].AsString(), "Rebite");
  // First and prior are off at the first record; next and last at the last.
  nav.Acao(TNavButtonStyle::nbsFirst)->trigger();
  EXPECT_FALSE(nav.Acao(TNavButtonStyle::nbsPrior)->isEnabled());
  EXPECT_TRUE(nav.Acao(TNavButtonStyle::nbsNext)->isEnabled());
  nav.Acao(TNavButtonStyle::nbsLast)->trigger();
  // Last alone only stands on the final row; this further step runs into the end, after which the
  // next button is expected to be off.
  nav.Acao(TNavButtonStyle::nbsNext)->trigger();
  EXPECT_FALSE(nav.Acao(TNavButtonStyle::nbsNext)->isEnabled());
}

TEST_F(Tela, NavigatorCustomButtonsHidingAndErrorsInABox) {
  auto espiao = std::make_shared<test::NotifierSpy>();
  const auto anterior = util::GetNotifier();
  // A spy takes the place of the notifier so that the error box can be read and does not wait for
  // a user; the earlier one is put back near the end.
  util::SetNotifier(espiao);
  TTBNavigator nav(&janela_);
  QAction* proprio = nav.AdicionaBotao("Imprimir", -1);
  // The number passed decides what a custom button does: with 5 it appends a record after Loaded,
  // with -1 it is left to the handler connected to it.
  QAction* novo = nav.AdicionaBotao("Novo", 5);
  nav.SetDataSource(&fonte_);
  nav.Loaded();
  int anexos = 0;
  for (const auto& b : nav.Botoes()) anexos += b.Anexa ? 1 : 0;
  EXPECT_EQ(anexos, 2);  // "Novo" and the insert button
  bool impresso = false;
  QObject::connect(proprio, &QAction::triggered, [&] { impresso = true; });
  proprio->trigger();
  EXPECT_TRUE(impresso);
  EXPECT_EQ(dados_->State(), DataSetState::dsBrowse);
  novo->trigger();
  EXPECT_EQ(dados_->State(), DataSetState::dsInsert);
  // Leaves the insert that "Novo" started, so that the part on errors begins from a browsing
  // dataset.
  dados_->Cancel();

  nav.EsconderBotoesDesnecessarios();
  for (TNavButtonStyle s :
       {TNavButtonStyle::nbsFirst, TNavButtonStyle::nbsLast, TNavButtonStyle::nbsRefresh, TNavButtonStyle::nbsPriorPage,
        TNavButtonStyle::nbsNextPage, TNavButtonStyle::nbsSaveBookmark, TNavButtonStyle::nbsRestoreBookmark})
    EXPECT_FALSE(nav.Acao(s)->isVisible()) << static_cast<int>(s);
  EXPECT_TRUE(nav.Acao(TNavButtonStyle::nbsNext)->isVisible());

  // A dataset error is an error box, and the navigator carries on.
  dados_->FieldByName("NOME").required = true;
  dados_->Edit();
  // A required field is emptied, so the post has to fail. The failure must end in one box, with
  // the record still editing, and not escape from the click.
  dados_->FieldByName("NOME").Clear();
  nav.Acao(TNavButtonStyle::nbsPost)->trigger();
  ASSERT_EQ(espiao->Caixas().size(), 1u);
  EXPECT_NE(espiao->Caixas()[0].texto.find("Field 'NOME' must have a value"), std::string::npos);
  EXPECT_EQ(dados_->State(), DataSetState::dsEdit);
  dados_->Cancel();
  util::SetNotifier(anterior);

  // No dataset: every button but the custom ones is off, and a click does nothing.
  TTBNavigator solto(&janela_);
  EXPECT_FALSE(solto.Acao(TNavButtonStyle::nbsNext)->isEnabled());
  solto.Acao(TNavButtonStyle::nbsNext)->trigger();
}

// The delete button asks first, the table's own question; "Não" (or no
// answer) deletes nothing.
TEST_F(Tela, NavigatorDeleteAsksFirst) {
  TTBNavigator nav(&janela_);
  nav.SetDataSource(&fonte_);
  nav.Loaded();
  // The button the user answers with, and the number of rows left afterwards.
  struct Caso {
    int resposta;
    size_t linhas;
  };
  // The two answers that delete nothing come first, so the three rows are still there when answer
  // 1 removes one and leaves two.
  for (const Caso& c : {Caso{2, 3}, Caso{util::kSemBotao, 3}, Caso{1, 2}}) {
    SCOPED_TRACE(c.resposta);
    caixas_->Limpar();
    caixas_->Responde(c.resposta);
    nav.Acao(TNavButtonStyle::nbsDelete)->trigger();
    ASSERT_EQ(caixas_->Caixas().size(), 1u);
    EXPECT_EQ(caixas_->Caixas()[0].texto, "Deseja apagar o registro agora?");
    EXPECT_EQ(caixas_->Caixas()[0].titulo, "Confirmação");
    EXPECT_EQ(dados_->Table().RowCount(), c.linhas);
  }
  // The record deleted was the first, so the dataset now stands on the one that followed it.
  EXPECT_EQ(dados_->FieldByName("NOME").AsString(), "Porca");
}

// Uses tabs inside tabs: "IPI" is the second tab of "Fiscal", itself the second tab of the outer
// group, so showing it means switching both levels.
TEST_F(Tela, FindTabByCaptionShowsTheTabsThatLeadToIt) {
  TJUVdxLayoutControl layout(&janela_);
  TdxLayoutGroup* abas = layout.Root()->AddGroup("Abas", true);
  abas->AddGroup("Geral")->AddItem("Nome", new QLineEdit);
  TdxLayoutGroup* fiscal = abas->AddGroup("Fiscal", true);
  fiscal->AddGroup("ICMS");
  fiscal->AddGroup("IPI")->AddItem("Alíquota", new QLineEdit);
  EXPECT_EQ(abas->ItemIndex(), 0);
  EXPECT_EQ(fiscal->ItemIndex(), 0);

  // Both groups start at index 0 and must end at 1; switching just the inner one would leave the
  // tab hidden behind "Geral".
  EXPECT_TRUE(layout.FindTabByCaption("IPI"));
  EXPECT_EQ(abas->ItemIndex(), 1);
  EXPECT_EQ(fiscal->ItemIndex(), 1);
  // Unknown or not exactly the caption: false, nothing changes.
  abas->SetItemIndex(0);
  for (const char* caption : {"Comercial", "ipi", ""}) {
    EXPECT_FALSE(layout.FindTabByCaption(caption)) << caption;
    EXPECT_EQ(abas->ItemIndex(), 0);
    EXPECT_EQ(fiscal->ItemIndex(), 1);
  }
}

TEST_F(Tela, LayoutTakesTheLookAndFeelListAndSkinsItsWindow) {
  ListaLookAndFeel lista = {{false, "Escuro"}, {false, "Claro"}};
  // The global holds a pointer to a list local to this test, so it is set to null again right
  // after Loaded has read it.
  GlobaisUi().XListaLookAndFeelLayout = &lista;
  util::Globais().XNomeSkin = "Escuro";
  TJUVdxLayoutControl layout(&janela_);
  TdxLayoutItem* item = layout.Root()->AddGroup("Dados")->AddItem("Nome", new QLineEdit);
  layout.Loaded();
  GlobaisUi().XListaLookAndFeelLayout = nullptr;
  util::Globais().XNomeSkin.clear();
  // The first entry of the list goes to the layout control and the second to its items.
  EXPECT_EQ(layout.LookAndFeelControle().SkinName, "Escuro");
  EXPECT_EQ(item->LookAndFeelControle().SkinName, "Claro");
  for (QGroupBox* caixa : janela_.findChildren<QGroupBox*>())
    EXPECT_EQ(caixa->property("vynSkin").toString().toStdString(), "Escuro");
}

// A note whose item the database refused in the note's own send: the note
// is in browse, its changes unsent, and the close asks about them.
class FechaComRecusa : public test::FrameworkDatabase {
 protected:
  void SetUp() override {
    test::Aplicacao();
    FrameworkDatabase::SetUp();
    test::LoadFixture(direct_, "framework_tb_gravacao.sql");
    // The current notifier is kept before the spy replaces it, so that TearDown can restore it.
    anterior_ = util::GetNotifier();
    util::SetNotifier(spy_);
    conn_ = Nova("DM");
    conn_->Open();
    ASSERT_TRUE(conn_->Connected());
    util::Globais().XUsuario = "ANA";
  }
  // Takes things down in the reverse order: the connection goes while the spy still listens, then
  // the notifier is restored, and the database fixture ends last.
  void TearDown() override {
    util::Globais().XUsuario.clear();
    conn_.reset();
    util::SetNotifier(anterior_);
    FrameworkDatabase::TearDown();
  }
  std::unique_ptr<data::TTB> Tabela(const std::string& tabela, data::TTB* mestre = nullptr) {
    return test::TabelaDaNota(*conn_, tabela, mestre);
  }
  // The texts of the boxes shown so far, in order, so a test can compare the whole list and notice
  // an extra question.
  std::vector<std::string> Textos() {
    std::vector<std::string> t;
    for (const util::Caixa& c : spy_->Caixas()) t.push_back(c.texto);
    return t;
  }
  std::shared_ptr<test::NotifierSpy> spy_ = std::make_shared<test::NotifierSpy>();
  std::shared_ptr<util::Notifier> anterior_;
  std::unique_ptr<data::TJUVConnection> conn_;
};

TEST_F(FechaComRecusa, ARelatedRowRefusedInTheSendIsAskedAboutOnClosing) {
  // The note and its item are inserted over the direct connection, so the tables under test find
  // them already stored.
  direct_.Execute("insert into TNOTA values (1, 6, 'A', null)");
  direct_.Execute("insert into TNOTA_ITEM (COD_EMPRESA, COD_NOTA, ITEM, QTDE) values (1, 6, 1, 5)");
  auto nota = Tabela("TNOTA");
  auto itens = Tabela("TNOTA_ITEM", nota.get());
  nota->Edit();
  nota->FieldByName("CLIENTE").SetValue(Value("B"));
  itens->Edit();
  // The negative quantity is what the database refuses. The item's own post succeeds, as the
  // refusal comes when Grava sends the changes.
  itens->FieldByName("QTDE").SetValue(Value(-1.0));
  itens->Post();
  EXPECT_FALSE(nota->Grava());
  ASSERT_EQ(nota->State(), DataSetState::dsBrowse);
  // The state alone says browse, as if nothing were left to save; this flag is what tells that a
  // refused send is still pending.
  ASSERT_TRUE(nota->EnvioRecusado());
  spy_->Limpar();
  spy_->Responde(3);  // Cancelar: the window stays
  // False keeps the window open, and the question was asked once although two tables were passed.
  EXPECT_FALSE(GravaAntesDeFechar({nota.get(), itens.get()}));
  EXPECT_EQ(Textos(), std::vector<std::string>{"Deseja gravar as alterações?"});
  spy_->Limpar();
  spy_->Responde(2);  // Não: dropped
  EXPECT_TRUE(GravaAntesDeFechar({nota.get(), itens.get()}));
  // Read back from the database: the client is still "A" and the quantity still 5, so neither the
  // note nor the item was saved in part.
  EXPECT_EQ(Conta("select count(*) from TNOTA where CODIGO = 6 and CLIENTE = 'A'"), 1);
  EXPECT_EQ(Conta("select count(*) from TNOTA_ITEM where COD_NOTA = 6 and QTDE = 5"), 1);
}

}  // namespace
}  // namespace vyn::ui
