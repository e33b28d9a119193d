/*
 * Turns a grid's data into a table of rows and cells and writes that table as text, workbook, PDF
 * or print preview. MontaGradeExportada walks the first view and, when asked, its detail views
 * recursively; the writers then read the resulting GradeExportada and do not touch the datasets.
 * ExportGridData settles the file, the format and the levels before it builds anything, since
 * walking the levels moves the master's record and pending edits must be resolved first. The
 * dialog, the opener, the preview and the PDF author are process-wide hooks shared by all grids.
 */
#include "framework/ui/grid/grid_exportacao.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <clocale>
#include <locale.h>
#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <stdexcept>

#include "core/datetime.h"
#include "core/regional.h"
#include "core/register_log.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/facade/tini_rotinas.h"
#include "framework/ui/controls/controles_tela.h"
#include "framework/ui/grid/grid_acoes.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/screens/funcoes_script.h"
#include "framework/util/notifier.h"

namespace vyn::ui {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

void Registra(const std::string& texto) { RegisterLog::Log("Grade: " + texto, LogColor::clRed); }

// The entries' extensions, the ones ExportGridData knows without a dialog.
constexpr const char* kExtensoesSemDialogo[] = {"*.xml", "*.txt", "*.xls", "*.xlsx", "*.html", "*.pdf"};

// Offers the entries as name filters and returns the file with the 1-based place of the chosen
// entry; nullopt when the user cancels.
std::optional<ArquivoExportacao> DialogoPadrao(const PedidoExportacao& pedido) {
  const auto& entradas = EntradasExportacao();
  // Qt takes a filter's patterns from its parentheses.
  QStringList filtros;
  for (const EntradaExportacao& e : entradas) {
    const QString descricao = QString::fromUtf8(e.descricao);
    // "PDF" carries no pattern of its own and becomes "PDF (*.pdf)"; the other descriptions
    // already have parentheses and pass unchanged. The filters keep the entries' order, so a
    // filter's position is its entry's position.
    filtros << (descricao.contains('(') ? descricao : descricao + " (" + e.padrao + ")");
  }
  QFileDialog dialogo(QApplication::activeWindow(), QString(), Q(pedido.pasta));
  dialogo.setAcceptMode(QFileDialog::AcceptSave);
  dialogo.setOption(QFileDialog::DontConfirmOverwrite);  // asked afterwards, in the grid's words
  dialogo.setNameFilters(filtros);
  if (pedido.indice >= 1 && pedido.indice <= filtros.size()) dialogo.selectNameFilter(filtros[pedido.indice - 1]);
  dialogo.selectFile(Q(pedido.nome));
  if (dialogo.exec() != QDialog::Accepted || dialogo.selectedFiles().isEmpty()) return std::nullopt;
  // indexOf gives -1 for a filter not in the list, so the index becomes 0 and the default entry
  // supplies the extension below.
  ArquivoExportacao escolha{dialogo.selectedFiles().first().toStdString(),
                            static_cast<int>(filtros.indexOf(dialogo.selectedNameFilter())) + 1};
  // A name typed without an extension takes the chosen entry's.
  const int i = escolha.indice >= 1 ? escolha.indice : kOpcaoExportacaoPadrao;
  // substr(1) drops the asterisk: "vendas" with the "*.xlsx" entry becomes "vendas.xlsx". A name
  // that already has a suffix, known or not, is left as typed.
  if (QFileInfo(Q(escolha.arquivo)).suffix().isEmpty())
    escolha.arquivo += std::string(entradas[i - 1].padrao).substr(1);
  return escolha;
}

// Replaceable steps of the export. An empty function means the built-in behaviour: DialogoPadrao,
// the desktop's opener, or the preview's own exec.
struct Ganchos {
  DialogoExportacao dialogo;
  AbridorEndereco abridor;
  VisualizacaoImpressao visualizacao;
  std::string autorPdf = "VYN";
};

// A function-local static is built on first use, so a hook can be set during another file's static
// initialisation.
Ganchos& Hooks() {
  static Ganchos g;
  return g;
}

// Hands back the previous value, which lets a caller install a hook for a while and then put the
// old one back.
template <typename T>
T Troca(T& atual, T novo) {
  T anterior = std::move(atual);
  atual = std::move(novo);
  return anterior;
}

bool Numerico(FieldType tipo) {
  return IsIntegerType(tipo) || IsDecimalType(tipo) || tipo == FieldType::dtDouble || tipo == FieldType::dtSingle;
}

// A value as data, not as the grid shows it: numbers with a decimal point,
// dates in ISO form.
std::string TextoDados(const Value& v, FieldType tipo) {
  // Null gives empty text whatever the type, so a null number is not exported as 0 nor a null date
  // as a real day.
  if (v.IsNull()) return {};
  if (IsIntegerType(tipo)) return std::to_string(v.AsInteger());
  // Fifteen significant digits keep 0.1 as "0.1" instead of showing its binary tail.
  // QString::number ignores the locale, hence the decimal point; from 1e15 upwards this format
  // switches to exponent notation.
  if (Numerico(tipo)) return QString::number(v.AsFloat(), 'g', 15).toStdString();
  if (IsDateType(tipo)) {
    const DateTimeParts p = DecodeDateTime(v.AsDateTime());
    QString texto = QString::asprintf("%04d-%02d-%02d", p.year, p.month, p.day);
    // The time is added only when it is not midnight: "2024-03-05" for a plain date, "2024-03-05
    // 14:30:00" for one with a time.
    if (p.hour || p.minute || p.second) texto += QString::asprintf(" %02d:%02d:%02d", p.hour, p.minute, p.second);
    return texto.toStdString();
  }
  return v.AsString();
}

// The columns shown, in the order shown.
std::vector<int> ColunasVisiveis(const TcxGridDBTableView& view) {
  // Walks the header by visual position and maps each to its model column, so dragged columns
  // export where the user sees them: with column 2 dragged to the front of three, the result is 2,
  // 0, 1.
  std::vector<int> colunas;
  const QHeaderView* h = view.horizontalHeader();
  for (int visual = 0; visual < h->count(); ++visual) {
    const int coluna = h->logicalIndex(visual);
    if (!view.isColumnHidden(coluna)) colunas.push_back(coluna);
  }
  return colunas;
}

// Collects the rows of a view and, through recursion, of its detail views into g. With formatado
// the cells hold the text the grid shows, plus group, footer and colour information; without it
// they hold plain data.
class Montagem {
 public:
  Montagem(TJUVcxGrid& grid, bool formatado, bool expandir) : grid_(grid), formatado_(formatado), expandir_(expandir) {}

  void Linha(InfoLinhaExportada info, std::vector<CelulaExportada> celulas, std::vector<Value> valores = {}) {
    // Rows without values (groups, headers, footers) are padded to their cell count. The three
    // lists grow together, so linhas[l], info[l] and valores[l][c] refer to the same row and
    // EscreveXlsx can index them without checking.
    valores.resize(celulas.size());
    g.tabela.linhas.push_back(std::move(celulas));
    g.tabela.info.push_back(std::move(info));
    g.valores.push_back(std::move(valores));
  }

  // Appends one view's rows at the given level: titles, then groups and records in display order,
  // each record followed by its details, then the footer.
  void View(TcxGridDBTableView& view, int nivel) {
    const std::vector<int> colunas = ColunasVisiveis(view);
    DataSet* dados = view.Modelo().Dados();
    if (!dados || !dados->Active()) {
      // Closed data is an error for the main view, but a closed detail merely contributes no rows.
      if (nivel == 0) throw std::runtime_error("Os dados da grade não estão abertos.");
      return;
    }
    std::vector<CelulaExportada> titulos;
    for (int c : colunas) titulos.push_back({view.Modelo().headerData(c, Qt::Horizontal).toString().toStdString()});
    // The main view's titles become the table's columns. A detail view is walked once per master
    // record, so its titles go in as a header row each time, and are left out when that record has
    // no detail rows.
    if (nivel == 0) {
      for (size_t i = 0; i < titulos.size(); ++i) {
        g.tabela.colunas.push_back(titulos[i].texto);
        g.larguras.push_back(view.columnWidth(colunas[i]));
      }
    } else if (view.Filtro().rowCount() > 0) {
      Linha({TipoLinhaExportada::Cabecalho, nivel}, titulos);
    }
    std::vector<TcxGridDBTableView*> detalhes;
    // Only direct children are gathered; deeper levels are found when View calls itself. Without
    // expandir_ the list stays empty and the master's record is never moved.
    if (expandir_)
      for (int i = 0; i < grid_.ViewCount(); ++i)
        if (grid_.View(i)->Mestre() == &view) detalhes.push_back(grid_.View(i));
    // The master's record is given back however the export ends.
    struct Volta {
      DataSet* dados;
      size_t posicao;
      bool mover;
      ~Volta() {
        // The dataset may have been closed or have shrunk meanwhile, so the old position is
        // checked first, and no move is made if the record is already there.
        if (mover && dados->Active() && posicao < dados->RecordCount() && dados->RecNo() != posicao) {
          // This runs in a destructor, possibly while another exception is unwinding; letting one
          // escape would end the program, so it is logged.
          try {
            dados->MoveTo(posicao);
          } catch (const std::exception& e) {
            Registra(std::string("o registro da grade não foi reposto: ") + e.what());
          }
        }
      }
    } volta{dados, dados->RecNo(), !detalhes.empty()};
    // Folding is the screen's state: a folded group's rows are the view's
    // data all the same.
    QAbstractItemModel& filtrado = view.Filtro();
    for (const TGridAgrupamento::LinhaCompleta& l : view.Agrupador().TodasAsLinhas()) {
      // A negative fonte marks a group line, which has a title and no record. The data-only form
      // drops it.
      if (l.fonte < 0) {
        if (formatado_) Linha({TipoLinhaExportada::Grupo, nivel}, {{l.titulo.toStdString()}});
        continue;
      }
      // fonte is a row of the filtered model, not a record number. If the filter lets through
      // records 4 and 7 in that order, fonte 1 maps to record 7.
      const QModelIndex origem = view.Filtro().mapToSource(filtrado.index(l.fonte, 0));
      if (!origem.isValid() || static_cast<size_t>(origem.row()) >= dados->RecordCount()) continue;
      const auto registro = static_cast<size_t>(origem.row());
      std::vector<CelulaExportada> celulas;
      std::vector<Value> valores;
      for (int c : colunas) {
        const Field* campo = view.Modelo().CampoDaColuna(c);
        // The value is read by record number, so the current record need not move for the master's
        // own cells. A column without a field is treated as text.
        Value v = campo ? dados->RecordValue(registro, *campo) : Value();
        const FieldType tipo = campo ? campo->DataType() : FieldType::dtAnsiString;
        CelulaExportada cel{formatado_ ? filtrado.index(l.fonte, c).data().toString().toStdString()
                                       : TextoDados(v, tipo)};
        // A null number is not flagged as numeric, so the workbook leaves its cell blank instead
        // of writing a zero.
        cel.numero = Numerico(tipo) && !v.IsNull();
        celulas.push_back(std::move(cel));
        valores.push_back(std::move(v));
      }
      InfoLinhaExportada info{TipoLinhaExportada::Dados, nivel};
      // The colours of the conditional formatting, as the grid paints the row.
      if (const TRegraFormatacao* regra = formatado_ ? RegraDaLinha(view, registro) : nullptr) {
        // Colours are kept as "#rrggbb" text, empty meaning none; the workbook writer relies on
        // that leading '#'.
        if (regra->fundo.isValid()) info.fundo = regra->fundo.name().toStdString();
        if (regra->fonte.isValid()) info.fonte = regra->fonte.name().toStdString();
      }
      Linha(std::move(info), std::move(celulas), std::move(valores));
      if (detalhes.empty()) continue;
      // The detail views follow their master's record.
      dados->MoveTo(registro);
      // The master's row is already in the table, so the details land directly beneath it, one
      // level deeper.
      for (TcxGridDBTableView* detalhe : detalhes) View(*detalhe, nivel + 1);
    }
    // Comes after the rows and their details, so a detail view's footer closes each master
    // record's block.
    if (formatado_) Resumos(view, colunas, nivel);
  }

  GradeExportada g;

 private:
  // One footer row: each summary under its column.
  void Resumos(TcxGridDBTableView& view, const std::vector<int>& colunas, int nivel) {
    // Indexed by the numeric value of the summary's type, so the order here must follow that
    // enumeration.
    static const char* const nomes[] = {"Soma", "Mín", "Máx", "Contagem", "Média"};
    if (view.Resumos().empty()) return;
    std::vector<CelulaExportada> celulas(colunas.size());
    bool algum = false;
    for (size_t i = 0; i < view.Resumos().size(); ++i) {
      const TResumo& r = view.Resumos()[i];
      const auto onde = std::find(colunas.begin(), colunas.end(), view.Coluna(r.campo));
      // find returns the end for a summary whose column is hidden, and that summary is left out.
      if (onde == colunas.end()) continue;
      const Value v = view.ValorResumo(i);
      std::string& texto = celulas[static_cast<size_t>(onde - colunas.begin())].texto;
      // Several summaries of one column share its cell, separated by a space, as in "Soma: 10
      // Média: 5".
      texto += (texto.empty() ? "" : " ") + std::string(nomes[static_cast<int>(r.tipo)]) + ": " +
               (v.IsNull() ? std::string() : v.AsString());
      algum = true;
    }
    // When none of the summarised columns is shown, no blank footer row is added.
    if (algum) Linha({TipoLinhaExportada::Rodape, nivel}, std::move(celulas));
  }

  TJUVcxGrid& grid_;
  bool formatado_;
  bool expandir_;
};

// The file is written under a temporary name and put in place only whole.
void GravaArquivo(const std::string& arquivo, const std::function<void(QIODevice&)>& escreve) {
  QSaveFile f(Q(arquivo));
  if (!f.open(QIODevice::WriteOnly))
    throw std::runtime_error("Não foi possível criar o arquivo " + arquivo + ": " + f.errorString().toStdString());
  // If escreve throws, commit is never reached and QSaveFile discards the temporary file, leaving
  // an existing file of that name as it was.
  escreve(f);
  if (!f.commit())
    throw std::runtime_error("Não foi possível gravar o arquivo " + arquivo + ": " + f.errorString().toStdString());
}

void GravaTexto(const std::string& arquivo, const std::string& conteudo) {
  GravaArquivo(arquivo, [&](QIODevice& f) {
    // A short write, on a full disk for example, throws inside the callback and so prevents the
    // commit.
    if (f.write(conteudo.data(), static_cast<qint64>(conteudo.size())) != static_cast<qint64>(conteudo.size()))
      throw std::runtime_error("Não foi possível gravar o arquivo " + arquivo + ": " + f.errorString().toStdString());
  });
}

void ChecaXlsx(lxw_error erro, const std::string& arquivo) {
  if (erro != LXW_NO_ERROR)
    throw std::runtime_error("Não foi possível gravar o arquivo " + arquivo + ": " + lxw_strerror(erro));
}

// Ends the grid's updates as it found them, however the export ends.
class SemAtualizacao {
 public:
  explicit SemAtualizacao(QWidget& w) : w_(w), antes_(w.updatesEnabled()) { w_.setUpdatesEnabled(false); }
  ~SemAtualizacao() { w_.setUpdatesEnabled(antes_); }
  SemAtualizacao(const SemAtualizacao&) = delete;
  SemAtualizacao& operator=(const SemAtualizacao&) = delete;

 private:
  QWidget& w_;
  bool antes_;
};

// Reads the last choice stored for this view. Text that is not a number, or a failed read, gives
// the default; the range is not checked here but by ExportGridData.
int OpcaoGuardada(const std::string& chave) {
  try {
    bool ok = false;
    const int indice =
        Q(data::LeTINI(kSessaoOpcaoExportacao, chave, std::to_string(kOpcaoExportacaoPadrao), data::XConexaoPadrao()))
            .trimmed()
            .toInt(&ok);
    return ok ? indice : kOpcaoExportacaoPadrao;
  } catch (const std::exception& e) {
    Registra("a escolha de exportação não foi lida: " + std::string(e.what()));
    return kOpcaoExportacaoPadrao;
  }
}

// The 1-based place of the file's extension among the entries a file name
// alone can pick; the extension's case does not count (report.XLSX is a
// workbook). 0 when it is none of them.
int IndicePelaExtensao(const std::string& arquivo) {
  // Only the last suffix counts: "a.b.xlsx" gives "*.xlsx". A name without one gives "*.", which
  // matches nothing and ends in 0.
  const QString extensao = "*." + QFileInfo(Q(arquivo)).suffix();
  // The place found is used as an entry number, so kExtensoesSemDialogo must keep the order of the
  // first six entries of EntradasExportacao.
  for (size_t i = 0; i < std::size(kExtensoesSemDialogo); ++i)
    if (extensao.compare(QLatin1String(kExtensoesSemDialogo[i]), Qt::CaseInsensitive) == 0)
      return static_cast<int>(i) + 1;
  return 0;
}

// The type the typed name's extension names wins over the chosen entry
// (an entry of that extension, the data-only ones too, stays as chosen).
int IndiceDaEscolha(const ArquivoExportacao& escolha) {
  // Entry 7 (data-only workbook) with "a.xlsx" stays 7; entry 2 (text) with "a.pdf" becomes 6;
  // "a.dat" matches no known extension and keeps the chosen entry.
  const int pelaExtensao = IndicePelaExtensao(escolha.arquivo);
  if (pelaExtensao == 0) return escolha.indice;
  const auto& entradas = EntradasExportacao();
  if (escolha.indice >= 1 && escolha.indice <= static_cast<int>(entradas.size()) &&
      QLatin1String(entradas[static_cast<size_t>(escolha.indice - 1)].padrao)
              .compare(QLatin1String(kExtensoesSemDialogo[pelaExtensao - 1]), Qt::CaseInsensitive) == 0)
    return escolha.indice;
  return pelaExtensao;
}

}  // namespace

const std::vector<EntradaExportacao>& EntradasExportacao() {
  // The order is a contract: an entry's 1-based place is what ExportGridData switches on and what
  // is stored as the user's choice. Inserting or moving an entry changes the meaning of choices
  // already saved; new ones belong at the end, with a new case.
  static const std::vector<EntradaExportacao> entradas = {
      {"Formato XML (*.xml)", "*.xml"},
      {"Documento de Texto (*.txt)", "*.txt"},
      {"Planilha do Excel 97-2003 (*.xls)", "*.xls"},
      {"Planilha do Excel (*.xlsx)", "*.xlsx"},
      {"Página da web (*.html)", "*.html"},
      {"PDF", "*.pdf"},
      {"Dados sem formatação para Excel(*.xlsx)", "*.xlsx"},
      {"Dados sem formatação para Página da web (*.html)", "*.html"},
      {"Dados sem formatação para Documento de Texto (*.txt)", "*.txt"},
      {"Dados sem formatação Formato XML (*.xml)", "*.xml"},
  };
  return entradas;
}

// Joins description and pattern pairs with bars, in entry order: "Formato XML
// (*.xml)|*.xml|Documento de Texto (*.txt)|*.txt|...".
std::string FiltroExportacao() {
  std::string filtro;
  for (const EntradaExportacao& e : EntradasExportacao())
    filtro += (filtro.empty() ? "" : "|") + std::string(e.descricao) + "|" + e.padrao;
  return filtro;
}

// Returns the previous hook, as the two setters below do; passing an empty function brings the
// built-in behaviour back.
DialogoExportacao SetDialogoExportacao(DialogoExportacao dialogo) { return Troca(Hooks().dialogo, std::move(dialogo)); }
AbridorEndereco SetAbridorEndereco(AbridorEndereco abridor) { return Troca(Hooks().abridor, std::move(abridor)); }
VisualizacaoImpressao SetVisualizacaoImpressao(VisualizacaoImpressao visualizacao) {
  return Troca(Hooks().visualizacao, std::move(visualizacao));
}

// An installed opener replaces the desktop's completely. Failure of the desktop's is only logged,
// since by then the export itself has succeeded.
void AbreEndereco(const QUrl& endereco) {
  if (Hooks().abridor) return Hooks().abridor(endereco);
  if (!QDesktopServices::openUrl(endereco)) Registra("não foi possível abrir " + endereco.toString().toStdString());
}

void SetAutorPdf(std::string autor) { Hooks().autorPdf = std::move(autor); }
const std::string& AutorPdf() { return Hooks().autorPdf; }

// Builds the whole table in memory before any writer runs. Throws when the grid has no view or the
// main view's data is closed. With expandir it moves the master's record while walking, so callers
// resolve pending edits first.
GradeExportada MontaGradeExportada(TJUVcxGrid& grid, bool formatado, bool expandir) {
  TcxGridDBTableView* view = grid.View(0);
  if (!view) throw std::runtime_error("A grade não tem visão para exportar.");
  Montagem m(grid, formatado, expandir);
  m.g.tabela.simples = !formatado;
  m.View(*view, 0);
  // Runs once all rows are in, as detail levels can add rows of a different cell count from the
  // main view's.
  AjustaLarguras(m.g.tabela);
  // A member of a local object is not moved implicitly on return; without std::move the whole
  // table would be copied.
  return std::move(m.g);
}

namespace {

// libxlsxwriter prints its numbers (the cells', the columns' widths) with
// the C library's printf, in the program's locale: under a Brazilian
// desktop 10.5 would be written "10,5", which a spreadsheet program does
// not read as a number. The thread writes them with the C numbers while
// the workbook is built.
class NumerosEmC {
 public:
  NumerosEmC() {
    // Starts from a copy of the program's locale so that only the number category changes and the
    // others stay as they were.
    if (locale_t base = duplocale(LC_GLOBAL_LOCALE)) {
      // On success newlocale takes over base, which must then not be freed separately; on failure
      // base is still ours, hence the freelocale below.
      c_ = newlocale(LC_NUMERIC_MASK, "C", base);
      if (!c_) freelocale(base);
    }
    // uselocale affects the calling thread alone and returns what that thread used before, kept
    // for the destructor.
    if (c_) anterior_ = uselocale(c_);
  }
  ~NumerosEmC() {
    if (!c_) return;
    // The earlier locale goes back before c_ is freed, because a locale still in use by a thread
    // must not be released.
    uselocale(anterior_);
    freelocale(c_);
  }
  // A copy would restore and free the same locale twice.
  NumerosEmC(const NumerosEmC&) = delete;
  NumerosEmC& operator=(const NumerosEmC&) = delete;

 private:
  locale_t c_ = static_cast<locale_t>(0);
  locale_t anterior_ = static_cast<locale_t>(0);
};

}  // namespace

// Writes the table as a one-sheet workbook: titles in row 0, table row l in sheet row l + 1,
// detail levels shifted right. Throws on failure without replacing an existing file.
void EscreveXlsx(const GradeExportada& grade, bool formatado, const std::string& arquivo) {
  // Must live until after workbook_close, because the library formats the cells' numbers when it
  // closes the workbook, not when they are set.
  const NumerosEmC numeros;
  // libxlsxwriter writes to a file name: a private folder, then the bytes
  // are put in place whole.
  QTemporaryDir pasta;
  if (!pasta.isValid()) throw std::runtime_error("Não foi possível criar uma pasta temporária para " + arquivo);
  const std::string temporario = pasta.filePath("grade.xlsx").toStdString();
  lxw_workbook* livro = workbook_new(temporario.c_str());
  if (!livro) throw std::runtime_error("Não foi possível criar o arquivo " + arquivo);
  lxw_worksheet* folha = workbook_add_worksheet(livro, "Grade");
  // A null format means the library's default, so in the data-only form these stay null and the
  // same write calls serve both forms.
  lxw_format* titulo = nullptr;
  lxw_format* grupo = nullptr;
  lxw_format* decimal = nullptr;
  if (formatado) {
    titulo = workbook_add_format(livro);
    format_set_bold(titulo);
    format_set_bg_color(titulo, 0xDBDBDB);
    format_set_border(titulo, LXW_BORDER_THIN);
    grupo = workbook_add_format(livro);
    format_set_bold(grupo);
    format_set_bg_color(grupo, 0xF0F0F0);
    decimal = workbook_add_format(livro);
    format_set_num_format(decimal, "#,##0.00");
    // Pixels are turned into the sheet's character units at 7 pixels each: a 140-pixel column gets
    // a width of 20. The minimum of 8 keeps a collapsed column visible.
    for (size_t c = 0; c < grade.larguras.size(); ++c)
      worksheet_set_column(folha, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                           std::max(grade.larguras[c], 8) / 7.0, nullptr);
  }
  // A row the conditional formatting colours: one format per colours and
  // number format.
  std::map<std::string, lxw_format*> formatos;
  // Picks a data cell's format. Rows without colours share the decimal format or use none;
  // coloured ones get a format per combination, so a thousand rows of one rule do not create a
  // thousand formats.
  const auto formato = [&](const InfoLinhaExportada& info, bool numeroDecimal) -> lxw_format* {
    if (info.fundo.empty() && info.fonte.empty()) return numeroDecimal ? decimal : nullptr;
    // operator[] inserts a null pointer for a new key such as "#ffff00|#000000|d", and the
    // reference lets the lines below fill that entry in place.
    lxw_format*& f = formatos[info.fundo + "|" + info.fonte + (numeroDecimal ? "|d" : "")];
    if (f) return f;
    f = workbook_add_format(livro);
    // substr(1) removes the '#' so the rest parses as hexadecimal: "#ff0000" becomes 0xFF0000.
    if (!info.fundo.empty())
      format_set_bg_color(f, static_cast<lxw_color_t>(std::stoul(info.fundo.substr(1), nullptr, 16)));
    if (!info.fonte.empty())
      format_set_font_color(f, static_cast<lxw_color_t>(std::stoul(info.fonte.substr(1), nullptr, 16)));
    if (numeroDecimal) format_set_num_format(f, "#,##0.00");
    return f;
  };
  const TabelaExportada& t = grade.tabela;
  for (size_t c = 0; c < t.colunas.size(); ++c)
    worksheet_write_string(folha, 0, static_cast<lxw_col_t>(c), t.colunas[c].c_str(), titulo);
  for (size_t l = 0; l < t.linhas.size(); ++l) {
    const auto linha = static_cast<lxw_row_t>(l + 1);
    const InfoLinhaExportada info = t.Info(l);
    // The level is also the indent: a first-level detail starts in the sheet's second column.
    const auto primeira = static_cast<lxw_col_t>(info.nivel);
    if (info.tipo == TipoLinhaExportada::Grupo) {
      const std::string& texto = t.linhas[l].empty() ? std::string() : t.linhas[l][0].texto;
      // The group's title spans the table's width from its indent: five columns give last column 4
      // at level 0 and 5 at level 1. The max keeps the subtraction from wrapping when there are no
      // columns.
      const auto ultima = static_cast<lxw_col_t>(std::max<size_t>(t.colunas.size(), 1) - 1 + primeira);
      // A merged range needs more than one cell, so a single-column group is written as an
      // ordinary string.
      if (ultima > primeira)
        worksheet_merge_range(folha, linha, primeira, linha, ultima, texto.c_str(), grupo);
      else
        worksheet_write_string(folha, linha, primeira, texto.c_str(), grupo);
      continue;
    }
    const bool destaque = info.tipo != TipoLinhaExportada::Dados;
    for (size_t c = 0; c < t.linhas[l].size(); ++c) {
      const CelulaExportada& cel = t.linhas[l][c];
      const auto coluna = static_cast<lxw_col_t>(primeira + c);
      const Value& v = grade.valores[l][c];
      // Numbers are written from the raw value, not from the displayed text, so the spreadsheet
      // can calculate with them. Headers and footers go in as text.
      if (cel.numero && !destaque) {
        // Judged by what the value actually holds: an integer gets no decimal mask, while 10.5 in
        // the formatted form takes "#,##0.00".
        const bool inteiro = std::holds_alternative<int64_t>(v.Raw());
        worksheet_write_number(folha, linha, coluna, v.AsFloat(), formato(info, formatado && !inteiro));
      } else if (!cel.texto.empty()) {
        worksheet_write_string(folha, linha, coluna, cel.texto.c_str(), destaque ? titulo : formato(info, false));
      }
    }
  }
  // Closing writes the file and also frees the workbook with its formats, so neither livro nor any
  // format may be used after this line.
  ChecaXlsx(workbook_close(livro), arquivo);
  QFile pronto(Q(temporario));
  if (!pronto.open(QIODevice::ReadOnly))
    throw std::runtime_error("Não foi possível gravar o arquivo " + arquivo + ": " +
                             pronto.errorString().toStdString());
  // The workbook's bytes pass through a std::string, which holds zero bytes unharmed, and gain
  // GravaTexto's replace-when-whole behaviour. The temporary folder goes away with pasta.
  GravaTexto(arquivo, pronto.readAll().toStdString());
}

// Draws the table on any paged device, so the PDF and the print preview share one layout.
// Positions are in the device's own units, and y, shared by the lambdas, is the top of the next
// row.
void DesenhaGrade(const GradeExportada& grade, const std::string& titulo, QPagedPaintDevice& destino) {
  QPainter p;
  if (!p.begin(&destino)) throw std::runtime_error("Não foi possível desenhar a grade");
  const TabelaExportada& t = grade.tabela;
  const double largura = destino.width();
  const double altura = destino.height();
  QFont normal = p.font();
  normal.setPointSizeF(8);
  QFont negrito = normal;
  negrito.setBold(true);
  p.setFont(normal);
  // Measured against the target device: screen metrics would give rows far too low for a
  // high-resolution printer.
  const double linhaAltura = QFontMetricsF(normal, &destino).height() * 1.5;
  const double margemTexto = linhaAltura / 6;
  const double recuoNivel = linhaAltura;
  // Auto width: view 0's widths scaled to the page.
  double soma = 0;
  for (int l : grade.larguras) soma += std::max(l, 1);
  std::vector<double> colunas;
  // The same floor of 1 is used in the sum and here, so the widths fill the page exactly: 100 and
  // 300 on a page 2000 wide become 500 and 1500.
  for (int l : grade.larguras) colunas.push_back(soma > 0 ? std::max(l, 1) * largura / soma : 0);
  double y = 0;
  // Draws one row at y and then advances y by a row's height. Cells beyond the shorter of the two
  // lists are not drawn.
  const auto celulas = [&](const std::vector<std::string>& textos, const std::vector<double>& larguras, double x,
                           bool cabecalho, const std::vector<bool>& direita, const InfoLinhaExportada& cores) {
    p.setFont(cabecalho ? negrito : normal);
    for (size_t c = 0; c < textos.size() && c < larguras.size(); ++c) {
      const QRectF r(x, y, larguras[c], linhaAltura);
      if (cabecalho)
        p.fillRect(r, QColor(0xDB, 0xDB, 0xDB));
      else if (!cores.fundo.empty())
        p.fillRect(r, QColor(Q(cores.fundo)));
      // Reset for each cell, otherwise the previous cell's font colour would tint this one's
      // border.
      p.setPen(Qt::black);
      p.drawRect(r);
      if (!cores.fonte.empty()) p.setPen(QColor(Q(cores.fonte)));
      const QRectF dentro = r.adjusted(margemTexto, 0, -margemTexto, 0);
      // Text too long for its cell is cut with an ellipsis, measured in the font set at the top of
      // the lambda.
      const QString texto = p.fontMetrics().elidedText(Q(textos[c]), Qt::ElideRight, static_cast<int>(dentro.width()));
      // Titles and groups pass an empty direita, so the size check makes them left-aligned.
      p.drawText(dentro, Qt::AlignVCenter | (c < direita.size() && direita[c] ? Qt::AlignRight : Qt::AlignLeft), texto);
      x += larguras[c];
    }
    y += linhaAltura;
  };
  const auto titulos = [&] { celulas(t.colunas, colunas, 0, true, {}, {}); };
  // Called before a row is drawn: if it would cross the bottom, a page is started and the titles
  // repeated. With height 1000, rows of 30 and y at 980, 1010 does not fit.
  const auto novaPagina = [&] {
    if (y + linhaAltura <= altura) return;
    destino.newPage();
    y = 0;
    titulos();
  };
  // The title is drawn once, on the first page; y then starts below it.
  if (!titulo.empty()) {
    QFont f = normal;
    f.setPointSizeF(12);
    p.setFont(f);
    const double h = QFontMetricsF(f, &destino).height() * 1.6;
    p.drawText(QRectF(0, 0, largura, h), Qt::AlignLeft | Qt::AlignVCenter, Q(titulo));
    y = h;
  }
  titulos();
  for (size_t l = 0; l < t.linhas.size(); ++l) {
    novaPagina();
    const InfoLinhaExportada info = t.Info(l);
    const double x = info.nivel * recuoNivel;
    std::vector<std::string> textos;
    std::vector<bool> direita;
    for (const CelulaExportada& cel : t.linhas[l]) {
      textos.push_back(cel.texto);
      direita.push_back(cel.numero);
    }
    if (info.tipo == TipoLinhaExportada::Grupo) {
      // A group is a single cell reaching from its indent to the right edge.
      celulas(textos, {largura - x}, x, true, {}, {});
      continue;
    }
    // A detail level's columns share the indented width alike.
    std::vector<double> larguras = colunas;
    // With a page 2000 wide, an indent of 40 and four cells, each gets 490. The main view's rows
    // keep the scaled widths.
    if (info.nivel > 0 && !textos.empty())
      larguras.assign(textos.size(), (largura - x) / static_cast<double>(textos.size()));
    celulas(textos, larguras, x, info.tipo != TipoLinhaExportada::Dados, direita, info);
  }
  p.end();
}

// ---- the grid's side -----------------------------------------------------------

namespace {

// Walking the master for its levels moves its record, and moving would post
// an edit not saved: the user says first what becomes of it. False when the
// export or print is given up.
bool ResolveEdicaoAntesDosNiveis(TJUVcxGrid& grid) {
  // Details are included as well as the master, since a detail's unsaved edit is equally affected
  // when its master moves.
  std::vector<DataSet*> dados;
  for (int i = 0; i < grid.ViewCount(); ++i) {
    TcxGridDBTableView& view = *grid.View(i);
    GravaEdicaoPendente(view);  // the text still in a cell's editor is part of the edit
    dados.push_back(view.Modelo().Dados());
  }
  return GravaAntesDeFechar(dados);
}

}  // namespace

void TJUVcxGrid::ExportGridToPDF(const std::string& pFileName, bool pExpandir) {
  // Built before the file is opened, so a failure while reading the data leaves an existing file
  // alone. Exceptions go to the caller.
  const GradeExportada grade = MontaGradeExportada(*this, true, pExpandir);
  GravaArquivo(pFileName, [&](QIODevice& f) {
    // Local to the callback, so the PDF is complete before GravaArquivo commits the file.
    QPdfWriter pdf(&f);
    pdf.setTitle(Q(_NomeArquivoExportacao));
    // Qt's PDF writer has no author field: the author goes in as the creator.
    pdf.setCreator(Q(AutorPdf()));
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
    DesenhaGrade(grade, _TituloImpressao, pdf);
  });
}

// Runs the whole export: choose the file, confirm, build, write, remember the choice, open the
// result. Giving up at a question returns before either event is raised; once writing has been
// tried, OnDepoisExportar learns whether it worked.
void TJUVcxGrid::ExportGridData() {
  // A script asking for the export must not run out of time in the dialog.
  TPausaScript pausa;
  TcxGridDBTableView* view = View(0);
  if (!view) {
    util::MsgErro("A grade não tem visão para exportar.", "Erro!", 0, 0);
    return;
  }
  SemAtualizacao semAtualizacao(*this);
  const std::string chave = ChaveVisao(*view);
  std::string arquivo;
  int indice = OpcaoGuardada(chave);
  const std::string nome = Trim(_NomeArquivoExportacao);
  // Without the dialog the format comes from the file name alone, replacing the stored choice. An
  // unknown extension gives 0, which ends in the switch's default.
  if (_NaoAbreSaveDialog && !nome.empty()) {
    arquivo = _NomeArquivoExportacao;
    indice = IndicePelaExtensao(arquivo);
  } else {
    PedidoExportacao pedido;
    // A stored number outside the list, including the 0 an export without the dialog may have
    // saved, falls back to the default entry.
    pedido.indice =
        indice >= 1 && indice <= static_cast<int>(EntradasExportacao().size()) ? indice : kOpcaoExportacaoPadrao;
    pedido.nome = nome.empty() ? "GradeDeDados" : nome;
    pedido.pasta = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    const std::optional<ArquivoExportacao> escolha = Hooks().dialogo ? Hooks().dialogo(pedido) : DialogoPadrao(pedido);
    if (!escolha || Trim(escolha->arquivo).empty()) return;
    arquivo = escolha->arquivo;
    indice = IndiceDaEscolha(*escolha);
  }
  // Also covers a name set without the dialog, and is the only overwrite question, as
  // DialogoPadrao turns Qt's own off.
  if (QFileInfo::exists(Q(arquivo)) &&
      !util::MsgConfirmacao("O arquivo \"" + arquivo + "\" já existe, deseja sobrescrever?", 396, 860))
    return;
  // The answer is kept in a member shared with ImprimirGrid. A grid without levels is not asked
  // and leaves it unchanged.
  if (PossuiNiveis()) expandirNiveis_ = util::MsgConfirmacao("Deseja exportar detalhamento?", 396, 860);
  // An entry out of the list is written as formatted html with the levels.
  const bool comNiveis = expandirNiveis_ || indice < 1 || indice > static_cast<int>(EntradasExportacao().size());
  if (comNiveis && PossuiNiveis() && !ResolveEdicaoAntesDosNiveis(*this)) return;
  try {
    // Inside the try, so an exception from the handler stops the export and is reported like a
    // failed write.
    if (OnAntesExportar) OnAntesExportar(*this, arquivo);
    // The table and its text are complete before GravaTexto opens the file.
    const auto texto = [&](bool formatado, FormatoExportacao formato, bool expandir) {
      GravaTexto(arquivo, TabelaComoTexto(MontaGradeExportada(*this, formatado, expandir).tabela, formato));
    };
    const auto xlsx = [&](bool formatado) {
      EscreveXlsx(MontaGradeExportada(*this, formatado, expandirNiveis_), formatado, arquivo);
    };
    // The cases are the 1-based places in EntradasExportacao: 1 to 6 formatted, 7 to 10 data only.
    switch (indice) {
      case 1:
        texto(true, FormatoExportacao::Xml, expandirNiveis_);
        break;
      case 2:
        texto(true, FormatoExportacao::Texto, expandirNiveis_);
        break;
      case 3:
        // Thrown so that this entry takes the common failure path: the message is shown and
        // OnDepoisExportar receives false.
        throw std::runtime_error(kXlsIndisponivel);
      case 4:
        xlsx(true);
        break;
      case 5:
        texto(true, FormatoExportacao::Html, expandirNiveis_);
        break;
      case 6:
        ExportGridToPDF(arquivo, expandirNiveis_);
        break;
      case 7:
        xlsx(false);
        break;
      case 8:
        texto(false, FormatoExportacao::Html, expandirNiveis_);
        break;
      case 9:
        texto(false, FormatoExportacao::Texto, expandirNiveis_);
        break;
      case 10:
        texto(false, FormatoExportacao::Xml, expandirNiveis_);
        break;
      default:
        texto(true, FormatoExportacao::Html, true);
        break;
    }
  } catch (const std::exception& e) {
    util::MsgErro(e.what(), "Erro!", 0, 0);
    if (OnDepoisExportar) OnDepoisExportar(*this, arquivo, false);
    return;
  }
  if (OnDepoisExportar) OnDepoisExportar(*this, arquivo, true);
  try {
    // Stored only after a successful export. A failure to store is logged and the file is still
    // opened.
    data::GravaTINI(kSessaoOpcaoExportacao, chave, std::to_string(indice), data::XConexaoPadrao());
  } catch (const std::exception& e) {
    Registra("a escolha de exportação não foi gravada: " + std::string(e.what()));
  }
  AbreEndereco(QUrl::fromLocalFile(Q(arquivo)));
}

// Prints through a preview. OnDepoisImprimir is raised even after an error, but not when the user
// gives up over a pending edit.
void TJUVcxGrid::ImprimirGrid() {
  if (PossuiNiveis()) expandirNiveis_ = util::MsgConfirmacao("Deseja imprimir detalhamento?", 396, 860);
  if (expandirNiveis_ && PossuiNiveis() && !ResolveEdicaoAntesDosNiveis(*this)) return;
  if (OnAntesImprimir) OnAntesImprimir(*this);
  try {
    // Built once; the preview may ask for painting many times, and each repaint draws this same
    // snapshot without walking the datasets again.
    const GradeExportada grade = MontaGradeExportada(*this, true, expandirNiveis_);
    QPrinter impressora(QPrinter::HighResolution);
    impressora.setDocName(Q(_TituloImpressao.empty() ? _NomeArquivoExportacao : _TituloImpressao));
    impressora.setCreator(Q(AutorPdf()));
    QPrintPreviewDialog previa(&impressora, this);
    QObject::connect(&previa, &QPrintPreviewDialog::paintRequested, &previa, [&](QPrinter* destino) {
      // An exception must not travel through Qt's signal delivery, so it is caught here and
      // logged.
      try {
        DesenhaGrade(grade, _TituloImpressao, *destino);
      } catch (const std::exception& e) {
        Registra(std::string("a impressão não foi desenhada: ") + e.what());
      }
    });
    // An installed hook receives the fully connected dialog and decides what to do with it; exec
    // is then not called here.
    if (Hooks().visualizacao)
      Hooks().visualizacao(previa);
    else
      previa.exec();
  } catch (const std::exception& e) {
    util::MsgErro(e.what(), "Erro!", 0, 0);
  }
  if (OnDepoisImprimir) OnDepoisImprimir(*this);
}

}  // namespace vyn::ui
