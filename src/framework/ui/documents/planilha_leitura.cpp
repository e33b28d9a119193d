/*
 * Reads CSV, XLSX and XLS files into sheets of typed cells, and turns a cell back into text.
 * LePlanilha picks the reader by extension. The XLSX reader first loads the sheet list,
 * relationships, shared strings and date styles, because cells refer to them by index, and then
 * walks each sheet's XML. XLSX and XLS cells are placed by position through Poe, while CSV rows
 * are appended as they are parsed; each reader charges one Contador per workbook before it grows a
 * sheet. Damaged input ends in an ErroPlanilha instead of a partial workbook.
 */
#include "framework/ui/documents/planilha_leitura.h"

#include <freexl.h>
#include <zip.h>
#include <QXmlStreamReader>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "core/codepage.h"
#include "core/datetime.h"
#include "core/regional.h"

namespace vyn::ui {
namespace {

using Celula = CelulaPlanilha;

// The dot stays and the case goes: "Dados.XLSX" gives ".xlsx".
std::string Extensao(const std::string& caminho) {
  return LowerCase(std::filesystem::path(caminho).extension().string());
}

// Counts the cells a workbook makes room for.
class Contador {
 public:
  // Callers charge before they allocate, so a sheet with one cell at a far position is refused
  // before its gap takes memory.
  void Soma(size_t n) {
    total_ += n;
    if (total_ > kMaxCelulasPlanilha) throw ErroPlanilha("planilha grande demais (células demais)");
  }

 private:
  size_t total_ = 0;
};

// Rows up to `linha` (0-based); an empty row counts as a cell.
void CresceAte(AbaPlanilha& aba, size_t linha, Contador& contador) {
  if (aba.linhas.size() > linha) return;
  // Only the new rows are charged: a sheet of 2 rows asked for index 4 pays 5 - 2 = 3.
  contador.Soma(linha + 1 - aba.linhas.size());
  aba.linhas.resize(linha + 1);
}

// Puts a cell at (linha, coluna), both 0-based, growing the sheet.
void Poe(AbaPlanilha& aba, size_t linha, size_t coluna, Celula c, Contador& contador) {
  // Blank cells never grow the sheet, so a row ends at its last filled cell; blanks before that
  // one are default cells made by the resize below.
  if (c.tipo == Celula::Tipo::Vazia) return;
  CresceAte(aba, linha, contador);
  auto& cels = aba.linhas[linha];
  if (cels.size() <= coluna) {
    contador.Soma(coluna + 1 - cels.size());
    cels.resize(coluna + 1);
  }
  cels[coluna] = std::move(c);
}

// ---- CSV ----

char Separador(std::string_view texto) {
  // Judges by the first line alone, ignoring what is in quotes: nome;"a,b";x counts two semicolons
  // and no comma. A tab must beat both others and a comma must beat the semicolon, so ties and
  // one-column files give ';'. A line break inside quotes does not end the scan.
  size_t pv = 0, v = 0, tab = 0;
  bool aspas = false;
  for (char c : texto) {
    if (c == '"') aspas = !aspas;
    if (aspas) continue;
    if (c == '\n' || c == '\r') break;
    pv += c == ';';
    v += c == ',';
    tab += c == '\t';
  }
  if (tab > pv && tab > v) return '\t';
  return v > pv ? ',' : ';';
}

// ---- XLSX ----

using ZipPtr = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using ZipFilePtr = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

// A part of the package bigger than this is refused (a zip bomb).
constexpr zip_uint64_t kMaxParte = 512ull << 20;

// A part's bytes; none when the package has no such part.
std::optional<std::string> LeParte(zip_t* z, const std::string& nome) {
  // The lookup ignores case, so a package whose part names differ in case is still read.
  const zip_int64_t i = zip_name_locate(z, nome.c_str(), ZIP_FL_NOCASE);
  if (i < 0) return std::nullopt;
  ZipFilePtr f(zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0), &zip_fclose);
  if (!f) throw ErroPlanilha("arquivo .xlsx danificado: " + nome + ": " + zip_strerror(z));
  std::string dados;
  char buf[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
    if (n < 0) throw ErroPlanilha("arquivo .xlsx danificado: " + nome + ": " + zip_file_strerror(f.get()));
    if (n == 0) break;
    dados.append(buf, static_cast<size_t>(n));
    // Measured on the bytes really unpacked, after each read, so the size the package declares
    // plays no part.
    if (dados.size() > kMaxParte) throw ErroPlanilha("arquivo .xlsx danificado: " + nome + " grande demais");
  }
  return dados;
}

std::string Texto(QStringView v) { return v.toString().toStdString(); }

// name() is the local name, so elements match whatever namespace prefix the file uses.
bool Nome(const QXmlStreamReader& x, const char* nome) { return x.name() == QLatin1String(nome); }

// The prefix is ignored here too, which is how LeXlsxZip finds a sheet's r:id by asking for "id".
// A missing attribute gives an empty view.
QStringView Atributo(const QXmlStreamReader& x, const char* nome) {
  for (const QXmlStreamAttribute& a : x.attributes())
    if (a.name() == QLatin1String(nome)) return a.value();
  return {};
}

// The reader's atEnd is true after a parse error as well as at the real end, so this check belongs
// after a reading loop. Without it a truncated part would pass for a short one.
void FalhaXml(const QXmlStreamReader& x, const std::string& parte) {
  if (x.hasError())
    throw ErroPlanilha("arquivo .xlsx danificado: " + parte + ": " + x.errorString().toStdString() + " (linha " +
                       std::to_string(x.lineNumber()) + ")");
}

// The text of a string item: its <t>s, phonetic runs left out.
std::string TextoItem(QXmlStreamReader& x, const char* fim) {
  // Rich text is split in runs, which are joined: "Ana " and "Lima" give "Ana Lima". The reader is
  // left on the closing `fim` element, from where the caller's loop carries on.
  std::string texto;
  int foneticos = 0;
  while (!x.atEnd()) {
    x.readNext();
    if (x.isStartElement()) {
      if (Nome(x, "rPh"))
        ++foneticos;
      else if (Nome(x, "t") && foneticos == 0)
        texto += x.readElementText().toStdString();
    } else if (x.isEndElement()) {
      if (Nome(x, "rPh"))
        --foneticos;
      else if (Nome(x, fim))
        break;
    }
  }
  return texto;
}

std::optional<double> Numero(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  // from_chars takes no leading '+', so it is dropped first. It also ignores the locale, as the
  // point in these files is always the decimal mark.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double d = 0;
  const auto [fim, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // The whole text must be used up: "1.5E3" gives 1500, while "12abc", a blank text and "inf" give
  // nothing.
  if (s.empty() || ec != std::errc() || fim != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// A format code that shows a date or time: d, m, y, h or s outside quoted
// text, escapes and [...] sections (colours, locales; [h] elapsed hours
// are times too).
bool FormatoDeData(std::string_view codigo) {
  bool aspas = false;
  for (size_t i = 0; i < codigo.size(); ++i) {
    const char c = codigo[i];
    if (c == '"') {
      aspas = !aspas;
    } else if (aspas) {
    } else if (c == '\\' || c == '_' || c == '*') {
      // The character after these is a literal, a width or a fill, not a code, so it is stepped
      // over.
      ++i;
    } else if (c == '[') {
      const size_t f = codigo.find(']', i);
      const std::string_view dentro = codigo.substr(i + 1, f == std::string_view::npos ? 0 : f - i - 1);
      // Only brackets made wholly of h, m or s are elapsed time: [h]:mm is a time, while [Red]0.00
      // is not, although "Red" has a d. Other brackets are jumped over as a whole.
      if (!dentro.empty() && std::all_of(dentro.begin(), dentro.end(), [](char k) {
            return k == 'h' || k == 'H' || k == 'm' || k == 'M' || k == 's' || k == 'S';
          }))
        return true;
      if (f == std::string_view::npos) break;
      i = f;
    } else if (std::string_view("dDmMyYhHsS").find(c) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// Built-in number formats that are dates or times.
bool FormatoInternoDeData(int id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// Per cell style (the s attribute): whether it shows a date.
std::vector<bool> EstilosDeData(const std::string& xml) {
  // A cell's style number is a position in cellXfs, so one entry is pushed per xf there, in order.
  // The workbook's own formats come earlier in the part and are known by then.
  std::map<int, bool> proprios;
  std::vector<bool> estilos;
  // fromRawData does not copy: `xml` must outlive the reader.
  QXmlStreamReader x(QByteArray::fromRawData(xml.data(), static_cast<qsizetype>(xml.size())));
  bool emCellXfs = false;
  while (!x.atEnd()) {
    x.readNext();
    if (x.isStartElement()) {
      if (Nome(x, "numFmt")) {
        bool ok = false;
        const int id = Atributo(x, "numFmtId").toInt(&ok);
        if (ok) proprios[id] = FormatoDeData(Atributo(x, "formatCode").toString().toStdString());
      } else if (Nome(x, "cellXfs")) {
        // cellStyleXfs holds xf elements too; counting those would shift every style index.
        emCellXfs = true;
      } else if (emCellXfs && Nome(x, "xf")) {
        const int id = Atributo(x, "numFmtId").toInt();
        const auto p = proprios.find(id);
        // A format the workbook defines itself wins over the built-in meaning of the same id.
        estilos.push_back(p != proprios.end() ? p->second : FormatoInternoDeData(id));
      }
    } else if (x.isEndElement() && Nome(x, "cellXfs")) {
      emCellXfs = false;
    }
  }
  FalhaXml(x, "xl/styles.xml");
  return estilos;
}

std::vector<std::string> TextosCompartilhados(const std::string& xml) {
  std::vector<std::string> textos;
  QXmlStreamReader x(QByteArray::fromRawData(xml.data(), static_cast<qsizetype>(xml.size())));
  while (!x.atEnd()) {
    x.readNext();
    // An empty item is pushed as well, since cells refer to these texts by position.
    if (x.isStartElement() && Nome(x, "si")) textos.push_back(TextoItem(x, "si"));
  }
  FalhaXml(x, "xl/sharedStrings.xml");
  return textos;
}

// "AB12" -> column 27, row 11 (0-based); false for anything else.
bool Referencia(QStringView r, size_t& linha, size_t& coluna) {
  // Letters are base 26 with A = 1: "AB" is 1 * 26 + 2 = 28, less 1 is 27. The limits are tested
  // inside the loops, so a long reference cannot overflow, and the outputs are written only on
  // success.
  size_t i = 0, c = 0, l = 0;
  for (; i < static_cast<size_t>(r.size()) && r[i].isLetter() && r[i].unicode() < 128; ++i) {
    c = c * 26 + static_cast<size_t>(r[i].toUpper().unicode() - 'A' + 1);
    if (c > 16384) return false;
  }
  const size_t letras = i;
  for (; i < static_cast<size_t>(r.size()) && r[i].isDigit() && r[i].unicode() < 128; ++i) {
    l = l * 10 + static_cast<size_t>(r[i].unicode() - '0');
    if (l > 1048576) return false;
  }
  if (letras == 0 || i == letras || i != static_cast<size_t>(r.size()) || l == 0) return false;
  linha = l - 1;
  coluna = c - 1;
  return true;
}

// What the cells of every sheet look up. The pointers own nothing: the vectors are locals of
// LeXlsxZip and outlive the reading of the sheets.
struct Livro {
  const std::vector<std::string>* textos;
  const std::vector<bool>* datas;
  bool data1904 = false;
};

Celula CelulaXlsx(const std::string& tipo, int estilo, const std::string& valor, bool temValor,
                  const std::string& inline_, bool temInline, const Livro& livro, const std::string& parte) {
  Celula c;
  if (tipo == "inlineStr") {
    // Empty text counts as a blank cell here and in the branches below, so that a row of empty
    // strings is still an empty row.
    if (!temInline || inline_.empty()) return c;
    c.tipo = Celula::Tipo::Texto;
    c.texto = inline_;
    return c;
  }
  if (!temValor) return c;
  if (tipo == "s") {
    const auto i = Numero(valor);
    // The index must be whole and in range: with 3 shared texts, 0 to 2 pass. Anything else is
    // damage, as guessing would put a wrong text in the cell.
    if (!i || *i < 0 || *i >= static_cast<double>(livro.textos->size()) || *i != std::floor(*i))
      throw ErroPlanilha("arquivo .xlsx danificado: " + parte + ": texto compartilhado " + valor + " inexistente");
    c.texto = (*livro.textos)[static_cast<size_t>(*i)];
    c.tipo = c.texto.empty() ? Celula::Tipo::Vazia : Celula::Tipo::Texto;
  } else if (tipo == "str" || tipo == "e") {
    c.tipo = valor.empty() ? Celula::Tipo::Vazia : Celula::Tipo::Texto;
    c.texto = valor;
  } else if (tipo == "b") {
    c.tipo = Celula::Tipo::Logico;
    c.numero = valor == "1" || SameText(valor, "true") ? 1 : 0;
  } else if (tipo == "d") {
    const auto d = TryISO8601ToDate(valor);
    if (!d) throw ErroPlanilha("arquivo .xlsx danificado: " + parte + ": data \"" + valor + "\" ilegível");
    c.tipo = Celula::Tipo::Data;
    c.numero = *d;
  } else {
    const auto n = Numero(valor);
    if (!n) throw ErroPlanilha("arquivo .xlsx danificado: " + parte + ": número \"" + valor + "\" ilegível");
    c.numero = *n;
    // A date is stored as a plain number and only its style tells. A missing or unknown style
    // leaves it a number.
    const bool data = estilo >= 0 && static_cast<size_t>(estilo) < livro.datas->size() && (*livro.datas)[estilo];
    c.tipo = data ? Celula::Tipo::Data : Celula::Tipo::Numero;
    // Workbooks on the 1904 date system count from a day that is 1462 on the usual scale, so
    // serial 0 becomes 1462. Only serial dates need the shift; ISO dates above are absolute.
    if (data && livro.data1904) c.numero += 1462;
  }
  return c;
}

void LeFolha(const std::string& xml, const std::string& parte, const Livro& livro, AbaPlanilha& aba,
             Contador& contador) {
  QXmlStreamReader x(QByteArray::fromRawData(xml.data(), static_cast<qsizetype>(xml.size())));
  // The position that applies when a row or cell carries no reference: the one after its
  // predecessor.
  size_t linha = 0, proximaLinha = 0, coluna = 0;
  bool emDados = false;
  while (!x.atEnd()) {
    x.readNext();
    if (x.isStartElement()) {
      if (Nome(x, "sheetData")) {
        emDados = true;
      } else if (emDados && Nome(x, "row")) {
        bool ok = false;
        const qulonglong r = Atributo(x, "r").toULongLong(&ok);
        linha = ok && r >= 1 && r <= 1048576 ? static_cast<size_t>(r - 1) : proximaLinha;
        proximaLinha = linha + 1;
        coluna = 0;
        // A row element without cells still takes its place, so a row's index plus one stays the
        // sheet's own row number.
        CresceAte(aba, linha, contador);
      } else if (emDados && Nome(x, "c")) {
        size_t l = linha, col = coluna;
        // The cell's own reference wins over the running position. After "B2", a cell without one
        // lands in column index 2.
        if (!Referencia(Atributo(x, "r"), l, col)) l = linha, col = coluna;
        const std::string tipo = Texto(Atributo(x, "t"));
        bool ok = false;
        int estilo = Atributo(x, "s").toInt(&ok);
        if (!ok) estilo = -1;
        std::string valor, texto;
        bool temValor = false, temInline = false;
        // Consumes everything up to the closing c, so the outer loop never meets a cell's
        // children.
        while (!x.atEnd()) {
          x.readNext();
          if (x.isStartElement() && Nome(x, "v")) {
            valor = x.readElementText().toStdString();
            temValor = true;
          } else if (x.isStartElement() && Nome(x, "is")) {
            texto = TextoItem(x, "is");
            temInline = true;
          } else if (x.isStartElement()) {
            x.skipCurrentElement();  // formulas and the like
          } else if (x.isEndElement() && Nome(x, "c")) {
            break;
          }
        }
        // Checked before the cell is converted, so that a file cut off inside a value is reported
        // as such and not as half a number.
        FalhaXml(x, parte);
        Poe(aba, l, col, CelulaXlsx(tipo, estilo, valor, temValor, texto, temInline, livro, parte), contador);
        coluna = col + 1;
      }
    } else if (x.isEndElement() && Nome(x, "sheetData")) {
      emDados = false;
    }
  }
  FalhaXml(x, parte);
}

// A relationship's target as a part name: relative to xl/, or from the
// package's root when it starts with "/".
std::string Alvo(std::string alvo) {
  if (!alvo.empty() && alvo[0] == '/') return alvo.substr(1);
  return "xl/" + alvo;
}

Planilha LeXlsxZip(zip_t* z) {
  const auto livroXml = LeParte(z, "xl/workbook.xml");
  if (!livroXml) throw ErroPlanilha("arquivo .xlsx danificado: não tem xl/workbook.xml");
  struct Folha {
    std::string nome, id;
  };
  std::vector<Folha> folhas;
  Livro livro;
  {
    QXmlStreamReader x(QByteArray::fromRawData(livroXml->data(), static_cast<qsizetype>(livroXml->size())));
    while (!x.atEnd()) {
      x.readNext();
      if (!x.isStartElement()) continue;
      // The order of these elements is the order of the sheets in the result.
      if (Nome(x, "sheet")) folhas.push_back({Texto(Atributo(x, "name")), Texto(Atributo(x, "id"))});
      if (Nome(x, "workbookPr")) {
        const QStringView d = Atributo(x, "date1904");
        livro.data1904 = d == u"1" || d.compare(u"true", Qt::CaseInsensitive) == 0;
      }
    }
    FalhaXml(x, "xl/workbook.xml");
  }
  std::map<std::string, std::string> alvos;
  // The relationships are optional. Without an entry a sheet is sought by position below: the
  // first at xl/worksheets/sheet1.xml.
  if (const auto rels = LeParte(z, "xl/_rels/workbook.xml.rels")) {
    QXmlStreamReader x(QByteArray::fromRawData(rels->data(), static_cast<qsizetype>(rels->size())));
    while (!x.atEnd()) {
      x.readNext();
      if (x.isStartElement() && Nome(x, "Relationship"))
        alvos[Texto(Atributo(x, "Id"))] = Alvo(Texto(Atributo(x, "Target")));
    }
    FalhaXml(x, "xl/_rels/workbook.xml.rels");
  }
  std::vector<std::string> textos;
  if (const auto sst = LeParte(z, "xl/sharedStrings.xml")) textos = TextosCompartilhados(*sst);
  std::vector<bool> datas;
  if (const auto estilos = LeParte(z, "xl/styles.xml")) datas = EstilosDeData(*estilos);
  livro.textos = &textos;
  livro.datas = &datas;

  Planilha p;
  // One counter for all sheets: the limit holds for the workbook, not for each sheet.
  Contador contador;
  for (size_t i = 0; i < folhas.size(); ++i) {
    const auto a = alvos.find(folhas[i].id);
    const std::string parte = a != alvos.end() ? a->second : "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
    const auto xml = LeParte(z, parte);
    // A listed sheet without its part fails the whole workbook, so no caller imports from an
    // incomplete one.
    if (!xml) throw ErroPlanilha("arquivo .xlsx danificado: falta a folha \"" + folhas[i].nome + "\" (" + parte + ")");
    AbaPlanilha aba;
    aba.nome = folhas[i].nome;
    LeFolha(*xml, parte, livro, aba, contador);
    p.abas.push_back(std::move(aba));
  }
  if (p.abas.empty()) throw ErroPlanilha("a planilha não tem folhas");
  return p;
}

std::string ErroZip(int codigo) {
  zip_error_t e;
  zip_error_init_with_code(&e, codigo);
  // The text belongs to the error object, so it is copied before zip_error_fini releases it.
  std::string texto = zip_error_strerror(&e);
  zip_error_fini(&e);
  return texto;
}

// ---- XLS ----

class Xls {
 public:
  explicit Xls(const std::string& caminho) {
    const int r = freexl_open(caminho.c_str(), &h_);
    if (r != FREEXL_OK) {
      // A constructor that throws gets no destructor call, so the handle has to be closed here.
      freexl_close(h_);  // also after a failed open
      throw ErroPlanilha("arquivo .xls danificado ou de outro formato (" + Motivo(r) + ")");
    }
  }
  ~Xls() { freexl_close(h_); }
  Xls(const Xls&) = delete;
  Xls& operator=(const Xls&) = delete;
  const void* h() const { return h_; }
  static void Verifica(int r, const std::string& onde) {
    if (r != FREEXL_OK) throw ErroPlanilha("arquivo .xls danificado: " + onde + " (" + Motivo(r) + ")");
  }

 private:
  static std::string Motivo(int r) {
    switch (r) {
      case FREEXL_FILE_NOT_FOUND:
        return "arquivo não encontrado";
      case FREEXL_INSUFFICIENT_MEMORY:
        return "memória insuficiente";
      case FREEXL_INVALID_CFBF_HEADER:
        return "cabeçalho inválido";
      case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
        return "sem pasta de trabalho";
      case FREEXL_CRAFTED_FILE:
        return "estrutura corrompida";
      case FREEXL_UNSUPPORTED_CHARSET:
        return "codificação não suportada";
      default:
        return "código " + std::to_string(r);
    }
  }
  const void* h_ = nullptr;
};

// freexl's "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS" on the day scale.
std::optional<double> DataXls(unsigned char tipo, const char* texto) {
  const std::string t = texto ? texto : "";
  if (tipo == FREEXL_CELL_TIME) {
    int h = 0, m = 0, s = 0;
    // All three parts are required: "10:30" is refused, "10:30:00" is taken.
    if (std::sscanf(t.c_str(), "%d:%d:%d", &h, &m, &s) != 3) return std::nullopt;
    return TryEncodeTime(h, m, s, 0);
  }
  std::string iso = t;
  // The ISO reader is given a T between date and time: "2024-03-05 10:00:00" has its space at
  // index 10. A bare date has 10 characters and goes on unchanged.
  if (iso.size() > 10 && iso[10] == ' ') iso[10] = 'T';
  return TryISO8601ToDate(iso);
}

}  // namespace

Planilha LeCsv(std::string_view bytes, const std::string& nomeAba) {
  // The byte order mark would otherwise stick to the first header and keep it from matching a
  // field.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  // Text that is not valid UTF-8 is taken as Windows-1252; plain ASCII is the same in both.
  const std::string texto = IsValidUtf8(bytes) ? std::string(bytes) : Cp1252ToUtf8(bytes);
  const char sep = Separador(texto);
  Planilha p;
  AbaPlanilha& aba = p.abas.emplace_back();
  aba.nome = nomeAba;
  Contador contador;
  std::vector<CelulaPlanilha> linha;
  std::string campo;
  // `aspas` is inside quotes, `fechouAspas` means this field has had its quoted part, and `algo`
  // means the current line has content that must become a row.
  bool aspas = false, fechouAspas = false, algo = false;
  auto fechaCampo = [&] {
    CelulaPlanilha c;
    if (!campo.empty()) c.tipo = CelulaPlanilha::Tipo::Texto, c.texto = std::move(campo);
    // Every field is charged, even a blank one that fechaLinha then trims.
    contador.Soma(1);
    linha.push_back(std::move(c));
    campo.clear();
    fechouAspas = false;
  };
  auto fechaLinha = [&] {
    // Closes the pending field, then drops blanks at the end: "a;;" leaves one cell. A blank line
    // still adds an empty row, which keeps later row numbers right.
    fechaCampo();
    while (!linha.empty() && linha.back().tipo == CelulaPlanilha::Tipo::Vazia) linha.pop_back();
    aba.linhas.push_back(std::move(linha));
    linha.clear();
    algo = false;
  };
  for (size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    if (aspas) {
      if (c != '"')
        campo += c;
      else if (i + 1 < texto.size() && texto[i + 1] == '"')
        campo += '"', ++i;
      else
        aspas = false, fechouAspas = true;
      continue;
    }
    // A quote opens a quoted part only at the start of a field; in 5"x3 it is an ordinary
    // character. Inside quotes, above, a doubled quote stands for one.
    if (c == '"' && campo.empty() && !fechouAspas) {
      aspas = true;
      algo = true;
    } else if (c == sep) {
      fechaCampo();
      algo = true;
    } else if (c == '\r' || c == '\n') {
      // CR LF is a single break; taken as two it would add an empty row after each line.
      if (c == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
      fechaLinha();
    } else {
      campo += c;
      algo = true;
    }
  }
  if (aspas) throw ErroPlanilha("arquivo CSV danificado: aspas sem fechamento");
  // The last line may lack its break. After a final break `algo` is false, so no extra row
  // appears.
  if (algo || !campo.empty()) fechaLinha();
  return p;
}

Planilha LeXlsx(const std::string& caminho) {
  int erro = 0;
  // zip_discard closes without writing anything back, which suits an archive opened only to read.
  ZipPtr z(zip_open(caminho.c_str(), ZIP_RDONLY, &erro), &zip_discard);
  if (!z) throw ErroPlanilha("arquivo .xlsx danificado ou de outro formato (" + ErroZip(erro) + ")");
  return LeXlsxZip(z.get());
}

Planilha LeXlsxMemoria(std::string_view bytes) {
  zip_error_t e;
  zip_error_init(&e);
  // The 0 tells libzip not to free the buffer. It still reads from it, so `bytes` must stay valid
  // until the archive is closed at the end of this function.
  zip_source_t* fonte = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &e);
  if (fonte == nullptr) {
    const std::string texto = zip_error_strerror(&e);
    zip_error_fini(&e);
    throw ErroPlanilha(texto);
  }
  zip_t* bruto = zip_open_from_source(fonte, ZIP_RDONLY, &e);
  if (bruto == nullptr) {
    // A failed open leaves the source with us; a successful one hands it to the archive, which
    // frees it when discarded.
    zip_source_free(fonte);
    const std::string texto = zip_error_strerror(&e);
    zip_error_fini(&e);
    throw ErroPlanilha("arquivo .xlsx danificado ou de outro formato (" + texto + ")");
  }
  zip_error_fini(&e);
  ZipPtr z(bruto, &zip_discard);
  return LeXlsxZip(z.get());
}

Planilha LeXls(const std::string& caminho) {
  Xls xls(caminho);
  unsigned int folhas = 0;
  Xls::Verifica(freexl_get_info(xls.h(), FREEXL_BIFF_SHEET_COUNT, &folhas), "número de folhas");
  Planilha p;
  Contador contador;
  // freexl takes the sheet index as an unsigned short, and 65536 would wrap round to sheet 0.
  for (unsigned int f = 0; f < folhas && f <= 0xFFFF; ++f) {
    AbaPlanilha aba;
    const char* nome = nullptr;
    Xls::Verifica(freexl_get_worksheet_name(xls.h(), static_cast<unsigned short>(f), &nome), "nome da folha");
    aba.nome = nome ? nome : "";
    // The dimensions and cell values below are those of the active sheet, so it has to be selected
    // first.
    Xls::Verifica(freexl_select_active_worksheet(xls.h(), static_cast<unsigned short>(f)), "folha " + aba.nome);
    unsigned int linhas = 0;
    unsigned short colunas = 0;
    Xls::Verifica(freexl_worksheet_dimensions(xls.h(), &linhas, &colunas), "dimensões da folha " + aba.nome);
    for (unsigned int l = 0; l < linhas; ++l) {
      for (unsigned short c = 0; c < colunas; ++c) {
        FreeXL_CellValue v;
        Xls::Verifica(freexl_get_cell_value(xls.h(), l, c, &v), "célula da folha " + aba.nome);
        CelulaPlanilha cel;
        switch (v.type) {
          case FREEXL_CELL_INT:
            cel.tipo = CelulaPlanilha::Tipo::Numero, cel.numero = v.value.int_value;
            break;
          case FREEXL_CELL_DOUBLE:
            cel.tipo = CelulaPlanilha::Tipo::Numero, cel.numero = v.value.double_value;
            break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
            cel.texto = v.value.text_value ? v.value.text_value : "";
            if (!cel.texto.empty()) cel.tipo = CelulaPlanilha::Tipo::Texto;
            break;
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME: {
            const auto d = DataXls(v.type, v.value.text_value);
            if (!d)
              throw ErroPlanilha("arquivo .xls danificado: data \"" +
                                 std::string(v.value.text_value ? v.value.text_value : "") + "\" ilegível");
            cel.tipo = CelulaPlanilha::Tipo::Data, cel.numero = *d;
            break;
          }
          default:
            // Cells of other types stay blank, and Poe passes over them.
            break;
        }
        Poe(aba, l, c, std::move(cel), contador);
      }
      // Makes room for a row that had no filled cell, so the rows after it keep their numbers.
      CresceAte(aba, l, contador);
    }
    p.abas.push_back(std::move(aba));
  }
  if (p.abas.empty()) throw ErroPlanilha("a planilha não tem folhas");
  return p;
}

Planilha LePlanilha(const std::string& caminho) {
  const std::string ext = Extensao(caminho);
  std::error_code ec;
  // The error_code form does not throw: a folder or an unreachable path is reported as not found
  // too, before the extension is looked at.
  if (!std::filesystem::is_regular_file(caminho, ec)) throw ErroPlanilha("arquivo não encontrado: " + caminho);
  if (ext == ".xlsx") return LeXlsx(caminho);
  if (ext == ".xls") return LeXls(caminho);
  if (ext == ".csv" || ext == ".txt") {
    std::ifstream in(caminho, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    // Catches a file that exists but cannot be opened or read. An empty file is no error: it gives
    // one sheet without rows.
    if (!in && !in.eof()) throw ErroPlanilha("não foi possível ler " + caminho);
    // A CSV has no sheet name, so the file's name without its extension serves.
    return LeCsv(s.str(), std::filesystem::path(caminho).stem().string());
  }
  throw ErroPlanilha("formato não suportado: \"" + ext + "\" (use .csv, .xlsx ou .xls)");
}

// Also feeds the headers, text fields and refusal messages of the import, so a change here alters
// what is matched and stored. A blank cell gives "".
std::string TextoCelula(const CelulaPlanilha& c) {
  switch (c.tipo) {
    case CelulaPlanilha::Tipo::Texto:
      return c.texto;
    case CelulaPlanilha::Tipo::Numero:
      return FloatToStr(c.numero);
    case CelulaPlanilha::Tipo::Data:
      return DateTimeToStr(c.numero);
    case CelulaPlanilha::Tipo::Logico:
      return c.numero != 0 ? "true" : "false";
    case CelulaPlanilha::Tipo::Vazia:
      break;
  }
  return {};
}

}  // namespace vyn::ui
