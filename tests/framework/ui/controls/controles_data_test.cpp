// The framework's date and time edits.
#include "framework/ui/controls/controles_data.h"

#include <gtest/gtest.h>
#include <QCalendarWidget>
#include <QCoreApplication>
#include <QEvent>
#include <QTest>

#include <string>
#include <vector>

#include "core/regional.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/controls/controles_tela.h"
#include "framework/ui/vinculo_test_dados.h"
#include "framework/util/globais.h"

namespace vyn::ui {
namespace {

TEST(Datas, DatasetDatesAndQtDatesAgree) {
  struct Caso {
    TDateTime valor;
    const char* texto;
  };
  for (const Caso& c : std::vector<Caso>{{0, "1899-12-30 00:00:00.000"},
                                         {36526.5, "2000-01-01 12:00:00.000"},
                                         {46000.75, "2025-12-09 18:00:00.000"},
                                         {-1, "1899-12-29 00:00:00.000"}}) {
    const QDateTime q = ParaQDateTime(c.valor);
    EXPECT_EQ(q.toString("yyyy-MM-dd HH:mm:ss.zzz").toStdString(), c.texto);
    EXPECT_DOUBLE_EQ(DeQDateTime(q), c.valor);
  }
}

class DataEdits : public test::ComProdutos {};

TEST_F(DataEdits, DateOrDateAndTimeWithIsoWeeksAndYearsFrom2000) {
  auto* data = Novo<TTBData>("DATA");
  EXPECT_FALSE(data->_DataEHora());
  EXPECT_EQ(data->displayFormat().toStdString(), "dd/MM/yyyy");
  EXPECT_EQ(data->text().toStdString(), "09/12/2025");
  data->Set_DataEHora(true);
  EXPECT_EQ(data->displayFormat().toStdString(), "dd/MM/yyyy HH:mm");
  EXPECT_EQ(data->text().toStdString(), "09/12/2025 12:00");
  data->Set_DataEHora(false);
  EXPECT_EQ(data->displayFormat().toStdString(), "dd/MM/yyyy");
  EXPECT_EQ(data->calendarWidget()->verticalHeaderFormat(), QCalendarWidget::ISOWeekNumbers);
  // The pop-up's years start at 2000 (after the edit set its range).
  QEvent mostra(QEvent::Show);
  QCoreApplication::sendEvent(data->calendarWidget(), &mostra);
  EXPECT_EQ(data->calendarWidget()->minimumDate(), QDate(2000, 1, 1));
  // NULL shows blank.
  dados_->Next();
  EXPECT_EQ(data->text().trimmed().toStdString(), "");
}

TEST_F(DataEdits, TypedDatesAreWrittenAndBlankIsNull) {
  fonte_.AutoEdit = true;
  auto* data = Novo<TTBData>("DATA");
  data->setFocus();
  ASSERT_TRUE(test::Ate([&] { return data->hasFocus(); }));
  // A section selected or not, what is typed replaces the whole date.
  data->setSelectedSection(QDateTimeEdit::DaySection);
  QTest::keyClicks(data, "15");
  EXPECT_EQ(data->text().toStdString(), "15");
  EXPECT_EQ(dados_->State(), DataSetState::dsBrowse);
  QTest::keyClicks(data, "/12/2025");
  QTest::keyClick(data, Qt::Key_Return);  // read as a whole
  EXPECT_EQ(dados_->State(), DataSetState::dsEdit);
  EXPECT_EQ(DateToStr(dados_->FieldByName("DATA").AsDateTime()), "15/12/2025");
  data->setDateTime(data->minimumDateTime());
  EXPECT_TRUE(dados_->FieldByName("DATA").IsNull());
  dados_->Cancel();
}

// What a user types for a date, read for the edit's format: with or
// without separators, two-digit years within 50 years before this one and
// 49 after; anything else (a day the month lacks, parts missing or left
// over) is no date.
TEST(DataDigitada, TextsTypedAreReadAsTheDateTheyWrite) {
  const int ano = QDate::currentDate().year();
  const QString dois = QString::number(ano % 100 + 49).right(2), antes = QString::number((ano + 50) % 100).right(2);
  struct Caso {
    QString texto, formato;
    QString lido;  // "dd/MM/yyyy HH:mm:ss"; empty: none
  };
  const std::vector<Caso> casos = {
      {"25/12/2023", "dd/MM/yyyy", "25/12/2023 00:00:00"},
      {" 25/12/2023 ", "dd/MM/yyyy", "25/12/2023 00:00:00"},
      {"25122023", "dd/MM/yyyy", "25/12/2023 00:00:00"},
      {"251223", "dd/MM/yyyy", "25/12/2023 00:00:00"},
      {"1/2/24", "dd/MM/yyyy", "01/02/2024 00:00:00"},
      {"25-12-2023", "dd/MM/yyyy", "25/12/2023 00:00:00"},
      {"25.12.2023", "dd/MM/yyyy", "25/12/2023 00:00:00"},
      {"0101" + dois, "dd/MM/yyyy", "01/01/" + QString::number(ano + 49)},
      {"0101" + antes, "dd/MM/yyyy", "01/01/" + QString::number(ano - 50)},
      {"31/02/2023", "dd/MM/yyyy", ""},
      {"25", "dd/MM/yyyy", ""},
      {"25/12", "dd/MM/yyyy", ""},
      {"2512202", "dd/MM/yyyy", ""},
      {"25/12/2023/09", "dd/MM/yyyy", ""},
      {"25/12/2023 14:30", "dd/MM/yyyy", ""},
      {"25/12/2023 14:30", "dd/MM/yyyy HH:mm", "25/12/2023 14:30:00"},
      {"251220231430", "dd/MM/yyyy HH:mm", "25/12/2023 14:30:00"},
      {"2512231430", "dd/MM/yyyy HH:mm", "25/12/2023 14:30:00"},
      {"25/12/2023", "dd/MM/yyyy HH:mm", "25/12/2023 00:00:00"},
      {"25/12/2023 1430", "dd/MM/yyyy HH:mm", "25/12/2023 14:30:00"},
      {"25/12/2023 24:00", "dd/MM/yyyy HH:mm", ""},
      {"25122023143015", "dd/MM/yyyy HH:mm:ss", "25/12/2023 14:30:15"},
      {"14:30", "HH:mm", "30/12/1899 14:30:00"},
      {"1430", "HH:mm", "30/12/1899 14:30:00"},
      {"7:05", "HH:mm", "30/12/1899 07:05:00"},
      {"9", "HH:mm", "30/12/1899 09:00:00"},
      {"14:30:15", "HH:mm", ""},
      {"25:00", "HH:mm", ""},
      {"", "dd/MM/yyyy", ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE((c.texto + " | " + c.formato).toStdString());
    const std::optional<QDateTime> lido = LeDataDigitada(c.texto, c.formato);
    EXPECT_EQ(lido ? lido->toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : QString(),
              c.lido.size() == 10 ? c.lido + " 00:00:00" : c.lido);
  }
  // A time alone takes the day given.
  EXPECT_EQ(LeDataDigitada("0815", "HH:mm", QDate(2024, 3, 1)), QDateTime(QDate(2024, 3, 1), QTime(8, 15)));
}

// Typed over the whole text, as a user retypes a date: taken as typed on
// leaving; a date that does not exist is told once and kept, and the post
// waits for it; emptied, NULL.
TEST_F(DataEdits, DatesTypedWholeAreTakenOrToldAndKept) {
  fonte_.AutoEdit = true;
  auto* data = Novo<TJUVcxDBDateEdit>("DATA");
  auto* outro = Novo<TTBEdit>("NOME");
  struct Caso {
    const char* digitado;
    const char* mostrado;
    const char* caixa;  // empty: none
    const char* gravado;  // empty: NULL
  };
  for (const Caso& c : {Caso{"15/03/2024", "15/03/2024", "", "15/03/2024"},
                        Caso{"31/02/2024", "31/02/2024", "Data inválida em DATA: 31/02/2024", "15/03/2024"},
                        Caso{"", " ", "", ""}}) {
    SCOPED_TRACE(c.digitado);
    caixas_->Limpar();
    data->setFocus();
    ASSERT_TRUE(test::Ate([&] { return data->hasFocus(); }));
    QTest::keyClick(data, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(data, Qt::Key_Delete);
    QTest::keyClicks(data, c.digitado);
    outro->setFocus();
    ASSERT_TRUE(test::Ate([&] { return outro->hasFocus(); }));
    EXPECT_EQ(data->text().toStdString(), c.mostrado);
    const std::vector<util::Caixa> caixas = caixas_->Caixas();
    EXPECT_EQ(caixas.size(), std::string(c.caixa).empty() ? 0u : 1u);
    if (!caixas.empty()) EXPECT_EQ(caixas[0].texto, c.caixa);
    const Field& campo = dados_->FieldByName("DATA");
    EXPECT_EQ(campo.IsNull() ? std::string() : DateToStr(campo.AsDateTime()), c.gravado);
    if (!std::string(c.caixa).empty()) EXPECT_THROW(dados_->Post(), DataSetAbort);
  }
  dados_->Cancel();
}

TEST_F(DataEdits, TimeEditKeepsTheDateAndDateEditSkinsThroughTheQueue) {
  dados_->Edit();
  auto* hora = Novo<TJUVcxDBTimeEdit>("DATA");
  EXPECT_EQ(hora->text().toStdString(), "12:00");  // hours and minutes
  hora->setTime(QTime(0, 0));  // midnight is a time, not NULL
  EXPECT_EQ(DateTimeToStr(dados_->FieldByName("DATA").AsDateTime()), "09/12/2025");
  EXPECT_EQ(hora->text().toStdString(), "00:00");
  hora->setTime(QTime(7, 30));
  EXPECT_EQ(DateTimeToStr(dados_->FieldByName("DATA").AsDateTime()), "09/12/2025 07:30:00");
  dados_->Cancel();
  // A NULL time shows blank, and stays NULL until a time is typed.
  dados_->Next();
  EXPECT_EQ(hora->text().trimmed().toStdString(), "");
  EXPECT_TRUE(dados_->FieldByName("DATA").IsNull());
  dados_->First();
  EXPECT_EQ(hora->text().toStdString(), "12:00");

  util::Globais().XNomeSkin = "Escuro";
  auto* data = Novo<TJUVcxDBDateEdit>("DATA");
  data->Loaded();
  EXPECT_TRUE(data->LookAndFeelControle().NativeStyle);  // not yet: queued
  ASSERT_TRUE(test::Ate([&] { return !data->LookAndFeelControle().NativeStyle; }));
  EXPECT_EQ(data->LookAndFeelControle().SkinName, "Escuro");
  EXPECT_EQ(data->property("bordaFoco").toString().toStdString(), "grossa");
  util::Globais().XNomeSkin.clear();
}

// While a text is typed, the wheel and the arrow buttons step nothing: the
// old value would overwrite the text.
TEST_F(DataEdits, TypedTextIsNotSteppedOver) {
  fonte_.AutoEdit = true;
  auto* hora = Novo<TJUVcxDBTimeEdit>("DATA");
  auto* data = Novo<TJUVcxDBDateEdit>("DATA");
  auto* outro = Novo<TTBEdit>("NOME");
  struct Caso {
    QAbstractSpinBox* edit;
    const char* digitado;
    const char* gravado;
  };
  for (const Caso& c : {Caso{hora, "1030", "09/12/2025 10:30:00"}, Caso{data, "15/03/2024", "15/03/2024"}}) {
    SCOPED_TRACE(c.digitado);
    c.edit->setFocus();
    ASSERT_TRUE(test::Ate([&] { return c.edit->hasFocus(); }));
    QTest::keyClicks(c.edit, c.digitado);
    c.edit->stepUp();  // what the arrow button and the wheel do
    c.edit->stepDown();
    c.edit->stepDown();
    EXPECT_EQ(c.edit->text().toStdString(), c.digitado);
    outro->setFocus();
    ASSERT_TRUE(test::Ate([&] { return outro->hasFocus(); }));
    EXPECT_EQ(DateTimeToStr(dados_->FieldByName("DATA").AsDateTime()), c.gravado);
  }
  dados_->Cancel();
}

// A date typed and the window closed with the edit still focused: the
// close asks, Sim saves what was typed; a text that is no date is asked
// about too and its post told.
TEST_F(DataEdits, ClosingWhileADateIsTypedAsksAboutIt) {
  fonte_.AutoEdit = true;
  auto* data = Novo<TJUVcxDBDateEdit>("DATA");
  struct Caso {
    const char* digitado;
    bool fecha;
    std::vector<std::string> caixas;
    const char* gravado;
  };
  for (const Caso& c : {Caso{"15/03/2024", true, {"Deseja gravar as alterações?"}, "15/03/2024"},
                        Caso{"31/02/2024", false, {"Deseja gravar as alterações?", "Data inválida em DATA: 31/02/2024"},
                             "15/03/2024"}}) {
    SCOPED_TRACE(c.digitado);
    caixas_->Limpar();
    data->setFocus();
    ASSERT_TRUE(test::Ate([&] { return data->hasFocus(); }));
    QTest::keyClicks(data, c.digitado);
    caixas_->Responde(1);  // Sim
    EXPECT_EQ(GravaAntesDeFechar({dados_.get()}), c.fecha);
    std::vector<std::string> textos;
    for (const util::Caixa& caixa : caixas_->Caixas()) textos.push_back(caixa.texto);
    EXPECT_EQ(textos, c.caixas);
    EXPECT_EQ(DateToStr(dados_->Table().Rows()[0][5].AsDateTime()), c.gravado);
  }
  dados_->Cancel();
}

TEST_F(DataEdits, DateTakesFocusColoursOnLeavingOnlyAndSkinnedEditsNone) {
  util::Globais().MudaCor = true;
  dados_->Edit();
  auto* data = Novo<TTBData>("DATA");
  auto* skin = Novo<TJUVcxDBDateEdit>("DATA");
  for (QWidget* w : {static_cast<QWidget*>(data), static_cast<QWidget*>(skin)}) {
    QPalette p = w->palette();
    p.setColor(QPalette::Base, Qt::red);  // neither the hint nor the typing colour
    w->setPalette(p);
  }
  const QColor antes(Qt::red), antesSkin(Qt::red);
  data->setFocus();
  ASSERT_TRUE(test::Ate([&] { return data->hasFocus(); }));
  EXPECT_EQ(data->palette().color(QPalette::Base), antes);
  skin->setFocus();
  ASSERT_TRUE(test::Ate([&] { return skin->hasFocus(); }));
  EXPECT_EQ(data->palette().color(QPalette::Base), clCorDigitacao());
  data->setFocus();
  ASSERT_TRUE(test::Ate([&] { return data->hasFocus(); }));
  EXPECT_EQ(skin->palette().color(QPalette::Base), antesSkin);
  util::Globais().MudaCor = false;
  dados_->Cancel();
}

}  // namespace
}  // namespace vyn::ui
