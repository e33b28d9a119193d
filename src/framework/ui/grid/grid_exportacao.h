#pragma once
// The data grid's exports (TJUVcxGrid::ExportGridData, ExportGridToPDF,
// ImprimirGrid): ten formats picked in a save dialog whose last choice is
// kept per view 0's key in TINI, PDF through QPdfWriter and the print
// preview. Each file is written whole under a temporary name and then put in
// place, so a failed export leaves no half file behind. The save dialog, the
// print preview and the opening of files and addresses go through hooks:
// tests replace them, so no modal window or viewer opens. GUI thread only.
#include <QUrl>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dataset/mem_table.h"
#include "framework/ui/grid/exporta_tabela.h"

class QPagedPaintDevice;
class QPrintPreviewDialog;

namespace vyn::ui {

class TJUVcxGrid;

inline constexpr const char* kSessaoOpcaoExportacao = "GRDOPCEXPORT";
inline constexpr int kOpcaoExportacaoPadrao = 4;  // "Planilha do Excel (*.xlsx)"
inline constexpr const char* kXlsIndisponivel = "Formato .xls não disponível nesta plataforma; use .xlsx";

// The ten entries, in the dialog's order (its 1-based filter index).
struct EntradaExportacao {
  const char* descricao;
  const char* padrao;
};
const std::vector<EntradaExportacao>& EntradasExportacao();
// The dialog's filter: every description and pattern joined by "|".
std::string FiltroExportacao();

// What the save dialog is asked and what it answers.
struct PedidoExportacao {
  int indice = kOpcaoExportacaoPadrao;  // the filter preselected
  std::string nome;                     // the file name proposed
  std::string pasta;                    // the folder it opens in
};
struct ArquivoExportacao {
  std::string arquivo;
  int indice = 0;
};
// nullopt: cancelled.
using DialogoExportacao = std::function<std::optional<ArquivoExportacao>(const PedidoExportacao&)>;
// Each setter returns the hook it replaced; an empty hook restores the
// platform's own (QFileDialog, QDesktopServices, the modal preview).
DialogoExportacao SetDialogoExportacao(DialogoExportacao dialogo);

using AbridorEndereco = std::function<void(const QUrl&)>;
AbridorEndereco SetAbridorEndereco(AbridorEndereco abridor);
// A file or a web page, through the hook.
void AbreEndereco(const QUrl& endereco);

using VisualizacaoImpressao = std::function<void(QPrintPreviewDialog&)>;
VisualizacaoImpressao SetVisualizacaoImpressao(VisualizacaoImpressao visualizacao);

// The PDFs' author ("VYN" until the program sets it).
void SetAutorPdf(std::string autor);
const std::string& AutorPdf();

// The grid's rows as an export writes them: view 0's columns as shown
// (order, visibility, captions), its rows as filtered and sorted, and, when
// `expandir`, each master row's detail rows under it. Formatted: the texts
// the grid shows, group rows and summaries; data only: plain values.
// `valores` holds each cell's value (NULL for group and title rows).
struct GradeExportada {
  TabelaExportada tabela;
  std::vector<std::vector<Value>> valores;
  std::vector<int> larguras;  // pixels, per column of view 0
};
GradeExportada MontaGradeExportada(TJUVcxGrid& grid, bool formatado, bool expandir);

// The writers ExportGridData picks; they throw std::runtime_error naming
// the file when it cannot be written.
void EscreveXlsx(const GradeExportada& grade, bool formatado, const std::string& arquivo);
// Pages of the table: `titulo` above in 12 points, the column titles on
// every page, the widths scaled to the page's width.
void DesenhaGrade(const GradeExportada& grade, const std::string& titulo, QPagedPaintDevice& destino);

}  // namespace vyn::ui
