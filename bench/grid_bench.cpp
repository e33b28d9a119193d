// The framework's grid against Qt's own item models on the same values, in
// the same run: a 10,000-row, 12-column dataset-wrapper table (read once
// from a private PostgreSQL) shown in the grid's table view (its model reads
// the dataset in place), sorted by a number column and find-filtered by a
// word, against the same values copied into a QStandardItemModel under a
// QSortFilterProxyModel in a QTableView, shown, sorted and filtered (fixed
// string, every column, case ignored). Each side is drawn after each step;
// the sides alternate round by round. Offscreen unless a platform is set.
//
//   grid_bench [rounds]
#include <unistd.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/framework_alias.h"
#include "common/ratio.h"
#include "framework/data/tb/componentes.h"
#include "framework/data/connection/connection.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/tb/tb.h"
#include "framework/ui/grid/modelo_dataset.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/util/globais.h"
#include "framework/util/notifier.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/postgres_cluster.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace data = vyn::data;

constexpr double kGoal = 1.5;
constexpr int kRows = 10000;
constexpr int kColumns = 12;
constexpr int kSortColumn = 5;        // VALOR
// One phrase: 111 rows (77, 770-779, 7700-7799); the grid's find panel
// takes it in double quotes, Qt's filter as a fixed string.
const QString kFind = QStringLiteral("registro 77");

const char* const kTabela[] = {
    "create table TBENCH (COD_EMPRESA integer not null, CODIGO integer not null, GRUPO integer not null, "
    "NOME varchar(60), DESCRICAO varchar(200), VALOR double precision, QTDE double precision, "
    "DATA timestamp(3), SITUACAO varchar(1), COD_CLIENTE integer, OBS varchar(400), PESO double precision, "
    "constraint PK_TBENCH primary key (COD_EMPRESA, CODIGO))",
    "insert into TBENCH select 1, g, g % 97, 'Nome ' || g, 'Descrição do registro ' || g, (g * 7919) % 10007 * 1.25, "
    "g % 13, timestamp '2026-01-01' + g * interval '1 minute', 'A', g % 500, 'Observação ' || g, g / 7.0 "
    "from generate_series(1, 10000) g",
};
constexpr int kFound = 111;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Lays out and paints what is queued.
void Desenha(QWidget& w) {
  w.repaint();
  QApplication::processEvents();
}

struct Tempos {
  double mostra = 0, ordena = 0, filtra = 0;
  QString primeiro, primeiroFiltrado;  // the sorted column's first cell, before and after the filter
  double Total() const { return mostra + ordena + filtra; }
};

// The rows shown: both sides must agree.
void Confere(const QAbstractItemModel& m, int linhas, const char* lado) {
  if (m.rowCount() != linhas) throw std::runtime_error(std::string(lado) + ": " + std::to_string(m.rowCount()) +
                                                       " rows, not " + std::to_string(linhas));
}

Tempos Grid(data::TTB& tb) {
  Tempos t;
  data::TDS fonte{&tb, false};
  auto t0 = Clock::now();
  vyn::ui::TJUVcxGrid grid;
  grid._CarregarMenuVisoesLayout = false;
  vyn::ui::TcxGridDBTableView* view = grid.AdicionaView("tvBench");
  view->SetDataSource(&fonte);
  view->SetFindPanelModo(vyn::ui::TFindPanelModo::fpdmAlways);
  grid.resize(1000, 600);
  grid.show();
  Desenha(grid);
  Confere(*view->model(), kRows, "grid");
  t.mostra = Ms(Clock::now() - t0);
  t0 = Clock::now();
  view->sortByColumn(kSortColumn, Qt::AscendingOrder);
  Desenha(grid);
  t.ordena = Ms(Clock::now() - t0);
  t.primeiro = view->model()->index(0, kSortColumn).data().toString();
  t0 = Clock::now();
  view->FindPanel().setText(QLatin1Char('"') + kFind + QLatin1Char('"'));
  Desenha(grid);
  Confere(*view->model(), kFound, "grid");
  t.filtra = Ms(Clock::now() - t0);
  t.primeiroFiltrado = view->model()->index(0, kSortColumn).data().toString();
  view->SetDataSource(nullptr);
  return t;
}

// The same values as the grid shows them: display text, and numbers and
// dates as numbers to sort by.
Tempos Qt(data::TTB& tb) {
  Tempos t;
  auto t0 = Clock::now();
  QStandardItemModel modelo(kRows, kColumns);
  std::vector<vyn::Field*> campos;
  for (size_t c = 0; c < tb.FieldCount(); ++c) {
    campos.push_back(&tb.FieldAt(c));
    modelo.setHeaderData(static_cast<int>(c), Qt::Horizontal, QString::fromStdString(tb.FieldAt(c).DisplayLabel()));
  }
  for (size_t r = 0; r < tb.RecordCount(); ++r)
    for (size_t c = 0; c < campos.size(); ++c) {
      const vyn::Value v = tb.RecordValue(r, *campos[c]);
      auto* item = new QStandardItem;
      item->setData(vyn::ui::ModeloDataSet::ParaVariant(v, campos[c]->DataType(), Qt::DisplayRole), Qt::DisplayRole);
      item->setData(vyn::ui::ModeloDataSet::ParaVariant(v, campos[c]->DataType(), Qt::UserRole), Qt::UserRole);
      modelo.setItem(static_cast<int>(r), static_cast<int>(c), item);
    }
  QSortFilterProxyModel filtro;
  filtro.setSourceModel(&modelo);
  filtro.setSortRole(Qt::UserRole);
  filtro.setFilterKeyColumn(-1);
  filtro.setFilterCaseSensitivity(Qt::CaseInsensitive);
  QWidget janela;
  auto* busca = new QLineEdit(&janela);
  auto* view = new QTableView(&janela);
  view->setModel(&filtro);
  view->setSortingEnabled(true);
  view->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  view->setGeometry(0, 30, 1000, 570);
  QObject::connect(busca, &QLineEdit::textChanged, &filtro, &QSortFilterProxyModel::setFilterFixedString);
  janela.resize(1000, 600);
  janela.show();
  Desenha(janela);
  Confere(filtro, kRows, "Qt");
  t.mostra = Ms(Clock::now() - t0);
  t0 = Clock::now();
  view->sortByColumn(kSortColumn, Qt::AscendingOrder);
  Desenha(janela);
  t.ordena = Ms(Clock::now() - t0);
  t.primeiro = filtro.index(0, kSortColumn).data().toString();
  t0 = Clock::now();
  busca->setText(kFind);
  Desenha(janela);
  Confere(filtro, kFound, "Qt");
  t.filtra = Ms(Clock::now() - t0);
  t.primeiroFiltrado = filtro.index(0, kSortColumn).data().toString();
  return t;
}

int Run(int rounds) {
  vyn::bench::BancoDoFramework banco("bench_grid");
  data::Connection& bare = banco.bare;
  for (const char* sql : kTabela) bare.Execute(sql);

  data::TJUVConnection c("Bench");
  banco.Conecta(c);
  data::TTB tb("tbBench");
  vyn::bench::PreparaTTB(tb, c, "TBENCH");
  tb.SetIndexFieldNamesTB("COD_EMPRESA;CODIGO");
  tb.Loaded();
  tb.Open();
  if (tb.RecordCount() != kRows || tb.FieldCount() != kColumns) throw std::runtime_error("the wrapper read the table wrong");

  std::vector<Tempos> grid, qt;
  // Warm-up; both sides show the same rows in the same order.
  const Tempos g = Grid(tb), q = Qt(tb);
  if (g.primeiro != q.primeiro || g.primeiroFiltrado != q.primeiroFiltrado || g.primeiro.isEmpty())
    throw std::runtime_error("the sides differ: " + g.primeiro.toStdString() + "/" + g.primeiroFiltrado.toStdString() +
                             " against " + q.primeiro.toStdString() + "/" + q.primeiroFiltrado.toStdString());
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      grid.push_back(Grid(tb));
      qt.push_back(Qt(tb));
    } else {
      qt.push_back(Qt(tb));
      grid.push_back(Grid(tb));
    }
  }
  const auto serie = [](const std::vector<Tempos>& v, double Tempos::*m) {
    std::vector<double> r;
    for (const Tempos& t : v) r.push_back(t.*m);
    return r;
  };
  const auto total = [](const std::vector<Tempos>& v) {
    std::vector<double> r;
    for (const Tempos& t : v) r.push_back(t.Total());
    return r;
  };
  vyn::bench::PrintRatio("Show a 10,000-row, 12-column wrapper table", "Qt models", serie(qt, &Tempos::mostra), "grid",
                         serie(grid, &Tempos::mostra), kGoal);
  vyn::bench::PrintRatio("Sort it by a number column", "Qt models", serie(qt, &Tempos::ordena), "grid",
                         serie(grid, &Tempos::ordena), kGoal);
  vyn::bench::PrintRatio("Find-filter it by a phrase", "Qt models", serie(qt, &Tempos::filtra), "grid",
                         serie(grid, &Tempos::filtra), kGoal);
  vyn::bench::PrintRatio("Show, sort and filter", "Qt models", total(qt), "grid", total(grid), kGoal);
  tb.Close();
  c.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return vyn::bench::RatioMain("grid_bench", argc, argv, Run);
}
