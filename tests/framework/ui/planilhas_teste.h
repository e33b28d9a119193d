/*
 * Builds the input files of the spreadsheet import tests. A test describes a workbook as strings;
 * Pacote turns them into a map from part path to XML text, and EscreveZip writes that map as one
 * archive. PastaTemporaria supplies a folder for such files and removes it when the object ends,
 * so it must outlive their use. Strings go into the XML unescaped, so callers pass text that is
 * already valid markup.
 */
#pragma once
// Spreadsheets for the import tests: .xlsx packages written here with
// libzip, the .xls fixture (tests/fixtures/planilhas/gera_xls.py made it)
// and a scratch folder for them.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/fixtures.h"

namespace vyn::test {

// A folder of its own, removed with the object.
class PastaTemporaria {
 public:
  PastaTemporaria() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char modelo[] = "/tmp/vyn_planilha_XXXXXX";
    raiz_ = ::mkdtemp(modelo);
  }
  ~PastaTemporaria() {
    std::error_code ec;
    // The error_code overload does not throw for a failed removal, which inside a destructor would
    // end the test program.
    std::filesystem::remove_all(raiz_, ec);
  }
  std::string Arquivo(const std::string& nome) const { return raiz_ + "/" + nome; }
  std::string Escreve(const std::string& nome, const std::string& bytes) const {
    // The unnamed stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before its path is returned.
    std::ofstream(Arquivo(nome), std::ios::binary) << bytes;
    return Arquivo(nome);
  }

 private:
  std::string raiz_;
};

using PartesXlsx = std::map<std::string, std::string>;

// Returns void because the ASSERT macros need it. A failed one leaves this function alone, and the
// caller goes on.
inline void EscreveZip(const std::string& caminho, const PartesXlsx& partes) {
  int erro = 0;
  // ZIP_TRUNCATE drops the entries of an archive already at this path.
  zip_t* z = zip_open(caminho.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
  ASSERT_NE(z, nullptr) << erro;
  for (const auto& [nome, texto] : partes) {
    // The final 0 leaves the buffer owned by `partes`; libzip reads it as late as zip_close, so
    // the map must live until then.
    zip_source_t* s = zip_source_buffer(z, texto.data(), texto.size(), 0);
    ASSERT_GE(zip_file_add(z, nome.c_str(), s, ZIP_FL_ENC_UTF_8), 0) << zip_strerror(z);
  }
  ASSERT_EQ(zip_close(z), 0);
}

inline std::string Xml(const std::string& corpo) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n" + corpo;
}

// A package with these sheets (name, sheetData's contents), shared strings
// (a text starting with "<" is the item's XML)
// and cell formats (cellXfs' xf elements); the first xf is General.
inline PartesXlsx Pacote(const std::vector<std::pair<std::string, std::string>>& folhas,
                         const std::vector<std::string>& textos = {}, const std::string& xfs = "<xf numFmtId=\"0\"/>",
                         const std::string& numFmts = {}, const std::string& workbookPr = {}) {
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  const std::string nsR = "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
  PartesXlsx p;
  std::string sheets, rels;
  // One number ties the three entries of a sheet together: the first has r:id rId1, whose
  // relationship targets worksheets/sheet1.xml.
  for (size_t i = 0; i < folhas.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    sheets += "<sheet name=\"" + folhas[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" + n + ".xml\"/>";
    p["xl/worksheets/sheet" + n + ".xml"] =
        Xml("<worksheet " + ns + " " + nsR + "><sheetData>" + folhas[i].second + "</sheetData></worksheet>");
  }
  p["xl/workbook.xml"] =
      Xml("<workbook " + ns + " " + nsR + ">" + workbookPr + "<sheets>" + sheets + "</sheets></workbook>");
  p["xl/_rels/workbook.xml.rels"] =
      Xml("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + rels +
          "</Relationships>");
  std::string sst;
  // A text's index in `textos` is its shared string index. "abc" becomes <si><t>abc</t></si>,
  // while "<r>..." goes inside <si> as it stands.
  for (const std::string& t : textos) sst += "<si>" + (t.rfind("<", 0) == 0 ? t : "<t>" + t + "</t>") + "</si>";
  p["xl/sharedStrings.xml"] = Xml("<sst " + ns + ">" + sst + "</sst>");
  // cellStyleXfs holds an xf unlike the default one in cellXfs, so a reader taking cell formats
  // from the wrong list gets a different result.
  p["xl/styles.xml"] = Xml("<styleSheet " + ns + ">" + (numFmts.empty() ? "" : "<numFmts>" + numFmts + "</numFmts>") +
                           "<cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs><cellXfs>" + xfs +
                           "</cellXfs></styleSheet>");
  p["[Content_Types].xml"] = Xml("<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
  return p;
}

inline std::string Planilhas(const std::string& nome) { return FixturePath("planilhas/" + nome); }

}  // namespace vyn::test
