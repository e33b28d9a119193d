/*
 * Turns a table of text cells into SYLK, HTML, tab-separated text or XML and saves it.
 * EscreveTabela gets the whole contents from TabelaComoTexto, which picks the writer, before it
 * opens the file. AjustaLarguras fills the column widths that the SYLK writer reads, so it has to
 * run before that export. The other three writers ask Info for a row's nesting level, and HTML and
 * XML also for its kind.
 */
#include "framework/ui/grid/exporta_tabela.h"

#include <QString>
#include <QXmlStreamWriter>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace vyn::ui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// SYLK's text values end at a ";" unless doubled.
std::string TextoSylk(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == ';') r += ';';
    // A line break would end the SYLK record in mid-value. Each character is replaced on its own,
    // so "\r\n" becomes two blanks.
    if (c == '\r' || c == '\n') c = ' ';
    r += c;
  }
  return r;
}

std::string Sylk(const TabelaExportada& t) {
  std::string r = "ID;PVYN;N;E\r\n";
  // Columns count from 1 and a width is at least 1: a second column of width 0 gives "F;W2 2 1".
  for (size_t c = 0; c < t.larguras.size(); ++c)
    r += "F;W" + std::to_string(c + 1) + " " + std::to_string(c + 1) + " " +
         std::to_string(std::max(t.larguras[c], 1)) + "\r\n";
  // The current row, read by `celula` through its reference capture. With a title the captions
  // land on row 2 and the data starts on row 3; without one, on rows 1 and 2.
  int y = 1;
  auto celula = [&](size_t x, const CelulaExportada& cel) {
    r += "C;Y" + std::to_string(y) + ";X" + std::to_string(x + 1) + ";K";
    // Numbers go out unquoted and exactly as their text stands.
    r += cel.numero ? cel.texto : "\"" + TextoSylk(cel.texto) + "\"";
    r += "\r\n";
  };
  if (!t.titulo.empty()) celula(0, {t.titulo}), ++y;
  for (size_t c = 0; c < t.colunas.size(); ++c) celula(c, {t.colunas[c]});
  ++y;
  for (const auto& linha : t.linhas) {
    for (size_t c = 0; c < linha.size(); ++c) celula(c, linha[c]);
    ++y;
  }
  return r + "E\r\n";
}

std::string Html(const TabelaExportada& t) {
  QString r = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + Q(t.titulo).toHtmlEscaped() +
              "</title></head>\n<body>\n";
  if (!t.titulo.empty()) r += "<h3>" + Q(t.titulo).toHtmlEscaped() + "</h3>\n";
  const QString th = t.simples ? "<th>" : "<th bgcolor=\"#DBDBDB\">";
  r += "<table border=\"1\" cellspacing=\"0\">\n<tr>";
  for (const auto& c : t.colunas) r += th + Q(c).toHtmlEscaped() + "</th>";
  r += "</tr>\n";
  // Counts data rows alone, so group, header and footer rows in between don't upset the banding.
  int dados = 0;
  for (size_t l = 0; l < t.linhas.size(); ++l) {
    const InfoLinhaExportada info = t.Info(l);
    // One empty cell per level pushes a nested row to the right.
    const QString recuo = QString("<td></td>").repeated(info.nivel);
    switch (info.tipo) {
      case TipoLinhaExportada::Grupo:
        // The span is kept at 1 or more for a table without columns. A group row shows its first
        // cell, or nothing when it has none.
        r += "<tr class=\"grupo\">" + recuo + "<td colspan=\"" +
             QString::number(std::max<size_t>(t.colunas.size(), 1)) + "\"><b>" +
             Q(t.linhas[l].empty() ? std::string() : t.linhas[l][0].texto).toHtmlEscaped() + "</b></td></tr>\n";
        continue;
      case TipoLinhaExportada::Cabecalho:
        r += "<tr class=\"cabecalho\">" + recuo;
        for (const auto& cel : t.linhas[l]) r += th + Q(cel.texto).toHtmlEscaped() + "</th>";
        r += "</tr>\n";
        continue;
      case TipoLinhaExportada::Rodape:
        r += "<tr class=\"rodape\">" + recuo;
        for (const auto& cel : t.linhas[l]) r += "<td><b>" + Q(cel.texto).toHtmlEscaped() + "</b></td>";
        r += "</tr>\n";
        continue;
      case TipoLinhaExportada::Dados:
        break;
    }
    QString estilo;
    if (!info.fundo.empty()) estilo += "background-color:" + Q(info.fundo) + ";";
    if (!info.fonte.empty()) estilo += "color:" + Q(info.fonte) + ";";
    // A row with a colour of its own skips the banding but still counts; otherwise the second,
    // fourth and later even data rows are grey unless `simples` is set.
    if (!estilo.isEmpty())
      r += "<tr style=\"" + estilo + "\">";
    else
      r += dados % 2 && !t.simples ? "<tr bgcolor=\"#F0F0F0\">" : "<tr>";
    ++dados;
    r += recuo;
    for (const auto& cel : t.linhas[l])
      r += QString(cel.numero ? "<td align=\"right\">" : "<td>") + Q(cel.texto).toHtmlEscaped() + "</td>";
    r += "</tr>\n";
  }
  r += "</table>\n</body></html>\n";
  return r.toStdString();
}

// Doubles inner quotes, so a"b becomes "a""b". Tabs and line breaks inside a value stay within its
// quotes.
std::string Aspas(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '"') r += '"';
    r += c;
  }
  return r + "\"";
}

std::string Texto(const TabelaExportada& t) {
  std::string r;
  if (!t.titulo.empty()) r += t.titulo + "\r\n";
  auto linha = [&](const std::vector<std::string>& campos) {
    for (size_t c = 0; c < campos.size(); ++c) r += (c ? "\t" : "") + Aspas(campos[c]);
    r += "\r\n";
  };
  linha(t.colunas);
  for (size_t l = 0; l < t.linhas.size(); ++l) {
    // Unquoted tabs, one per level: a row at level 2 starts in the third column.
    r += std::string(static_cast<size_t>(t.Info(l).nivel), '\t');
    std::vector<std::string> campos;
    for (const auto& cel : t.linhas[l]) campos.push_back(cel.texto);
    linha(campos);
  }
  return r;
}

std::string Xml(const TabelaExportada& t) {
  QString r;
  QXmlStreamWriter w(&r);
  w.setAutoFormatting(true);
  w.writeStartDocument();
  w.writeStartElement("grade");
  w.writeAttribute("titulo", Q(t.titulo));
  w.writeStartElement("colunas");
  for (const auto& c : t.colunas) w.writeTextElement("coluna", Q(c));
  w.writeEndElement();
  w.writeStartElement("linhas");
  // Indexed by the number of the row's kind, so the order has to follow the enum and a new kind
  // needs an entry. The first slot is unused, since data rows get no "tipo".
  static const char* const kTipos[] = {"", "grupo", "cabecalho", "rodape"};
  for (size_t l = 0; l < t.linhas.size(); ++l) {
    w.writeStartElement("linha");
    const InfoLinhaExportada info = t.Info(l);
    if (info.tipo != TipoLinhaExportada::Dados) w.writeAttribute("tipo", kTipos[static_cast<int>(info.tipo)]);
    if (info.nivel > 0) w.writeAttribute("nivel", QString::number(info.nivel));
    for (const auto& cel : t.linhas[l]) w.writeTextElement("valor", Q(cel.texto));
    w.writeEndElement();
  }
  w.writeEndElement();
  w.writeEndElement();
  w.writeEndDocument();
  return r.toStdString();
}

}  // namespace

void AjustaLarguras(TabelaExportada& t) {
  // Starts again from 0, so earlier widths don't linger when the contents shrink.
  t.larguras.assign(t.colunas.size(), 0);
  auto mede = [&](size_t c, const std::string& s) {
    // Measures in QString characters, not bytes: "ção" counts 3, though it takes 5 bytes in UTF-8.
    // Cells beyond the last caption are ignored.
    if (c < t.larguras.size()) t.larguras[c] = std::max(t.larguras[c], static_cast<int>(Q(s).size()));
  };
  for (size_t c = 0; c < t.colunas.size(); ++c) mede(c, t.colunas[c]);
  for (const auto& l : t.linhas)
    for (size_t c = 0; c < l.size(); ++c) mede(c, l[c].texto);
}

std::string TabelaComoTexto(const TabelaExportada& t, FormatoExportacao formato) {
  switch (formato) {
    case FormatoExportacao::Sylk:
      return Sylk(t);
    case FormatoExportacao::Html:
      return Html(t);
    case FormatoExportacao::Texto:
      return Texto(t);
    case FormatoExportacao::Xml:
      return Xml(t);
  }
  // Reached by a value outside the enum, such as one cast from an integer.
  throw std::invalid_argument("formato de exportação desconhecido");
}

void EscreveTabela(const TabelaExportada& t, FormatoExportacao formato, const std::string& arquivo) {
  // Built before the file is opened, so an unknown format throws without emptying an existing
  // file.
  const std::string conteudo = TabelaComoTexto(t, formato);
  // Binary mode keeps the line ends as written; text mode on Windows would turn "\r\n" into
  // "\r\r\n".
  std::ofstream out(arquivo, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Não foi possível criar o arquivo " + arquivo);
  out << conteudo;
  // Closing flushes the buffer, so a full disk may show up only now; hence the second test after
  // it.
  out.close();
  if (!out) throw std::runtime_error("Não foi possível gravar o arquivo " + arquivo);
}

}  // namespace vyn::ui
