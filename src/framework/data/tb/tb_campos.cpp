/*
 * Turns a dictionary entry into what a dataset needs to hold that field. DescreveCampoDicionario
 * finds the entry, resolves its type word through the kTipos table and fills a CampoDicionario;
 * ColunaDoCampo then derives the column from it, and AplicaCampoDicionario puts its attributes on
 * the live field. For upper-case fields the latter also installs a change handler that rewrites
 * the value. A per-thread set of fields being rewritten keeps that handler from entering itself,
 * and PassandoPeloValidate lets other code ask about it.
 */
#include "framework/data/tb/tb_campos.h"

#include <set>
#include <stdexcept>

#include "core/regional.h"
#include "framework/util/interface_rotinas.h"
#include "framework/util/texto_basico.h"

namespace vyn::data {

namespace {

using util::TTipoBanco;

struct TipoPalavra {
  const char* palavra;
  FieldType tipo;
  const char* classe;
};

// Searched in order without regard to letter case. The class name is more than a label:
// DescreveCampoDicionario decides on upper-casing and blob handling from it, so changing one here
// changes that behaviour. The dtUnknown entries are known words, unlike a word missing from the
// table.
constexpr TipoPalavra kTipos[] = {
    {"ftString", FieldType::dtWideString, "TVYNWideStringField"},
    {"ftGUID", FieldType::dtWideString, "TVYNWideStringField"},
    {"ftBlob", FieldType::dtBlob, "TVYNBlobField"},
    {"ftSmallint", FieldType::dtInt16, "TSmallintField"},
    {"ftInteger", FieldType::dtInt32, "TIntegerField"},
    {"ftAutoInc", FieldType::dtInt32, "TIntegerField"},
    {"ftWord", FieldType::dtInt32, "TWordField"},
    {"ftBoolean", FieldType::dtBoolean, "TBooleanField"},
    {"ftFloat", FieldType::dtDouble, "TFloatField"},
    {"ftSistemaFloatVlUnitario", FieldType::dtDouble, "TFloatField"},
    {"ftSistemaFloatPercentual", FieldType::dtDouble, "TFloatField"},
    {"ftSistemaFloatQuantidade", FieldType::dtDouble, "TFloatField"},
    {"ftSistemaFatorConversao", FieldType::dtDouble, "TFloatField"},
    {"ftSistemaFloatDecimal4", FieldType::dtDouble, "TFloatField"},
    {"ftCurrency", FieldType::dtDouble, "TFloatField"},
    {"ftBCD", FieldType::dtBCD, "TBCDField"},
    {"ftDate", FieldType::dtDate, "TDateField"},
    {"ftTime", FieldType::dtTime, "TTimeField"},
    {"ftDateTime", FieldType::dtDateTimeStamp, "TSQLTimeStampField"},
    {"ftBytes", FieldType::dtByteString, "TBytesField"},
    {"ftVarBytes", FieldType::dtByteString, "TVarBytesField"},
    {"ftMemo", FieldType::dtMemo, "TMemoField"},
    {"ftGraphic", FieldType::dtBlob, "TGraphicField"},
    {"ftFmtMemo", FieldType::dtBlob, "TBlobField"},
    {"ftTypedBinary", FieldType::dtBlob, "TBinaryField"},
    {"ftLargeInt", FieldType::dtInt64, "TLargeintField"},
    {"ftDataSet", FieldType::dtUnknown, "TDataSetField"},
    {"ftAggregate", FieldType::dtUnknown, "TAggregateField"},
};

// The fields whose upper-case handler is running (one thread per dataset).
thread_local std::set<const Field*> reescrevendo;

// Compares exactly, so the word must already have the table's spelling. Only "ftFloat" uses the
// mask from the dictionary; words not listed, "ftCurrency" among them, get no format.
std::string Mascara(const std::string& tipo, const TSatrib& a, const MascarasFloat& m) {
  if (tipo == "ftFloat") return a.Mascara;
  if (tipo == "ftSistemaFloatVlUnitario") return m.valorUnitario;
  if (tipo == "ftSistemaFloatPercentual") return m.percentual;
  if (tipo == "ftSistemaFloatQuantidade") return m.quantidade;
  if (tipo == "ftSistemaFatorConversao") return m.fatorConversao;
  if (tipo == "ftSistemaFloatDecimal4") return m.decimal4;
  return {};
}

bool Blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Writing the value back can raise the change event again; the field's entry in reescrevendo makes
// that inner call return at once. The entry is removed on failure too, or the field would be
// skipped from then on in this thread.
void EmMaiusculo(Field& f, bool blob) {
  if (f.IsNull() || reescrevendo.count(&f) != 0) return;
  reescrevendo.insert(&f);
  try {
    const std::string atual = blob ? std::get<Value::Bytes>(f.AsValue().Raw()).data : f.AsString();
    // The Windows-1252 letters, accented ones included.
    const std::string novo = util::Maiusculo(blob ? util::LimpaFormatacaoTextoRTF(atual) : atual);
    // An unchanged value is not written, which avoids a needless change on the field.
    if (novo != atual) f.SetValue(blob ? Value::FromBytes(novo) : Value(novo));
  } catch (...) {
    reescrevendo.erase(&f);
    throw;
  }
  reescrevendo.erase(&f);
}

}  // namespace

// For "ftdate" on Oracle the answer is dtDateTimeStamp with class "TSQLTimeStampField"; on a
// database outside the three listed it is dtDate with "TDateField". For an unknown word classe is
// left untouched.
std::optional<FieldType> TipoDoDicionario(std::string_view tipo, TTipoBanco banco, std::string* classe) {
  for (const TipoPalavra& t : kTipos) {
    if (!SameText(tipo, t.palavra)) continue;
    FieldType ft = t.tipo;
    std::string c = t.classe;
    const bool carimbo = banco == TTipoBanco::tbOracle || banco == TTipoBanco::tbSQLServer ||
                         banco == TTipoBanco::tbPostgreSQL;
    const std::string_view palavra = t.palavra;
    if ((palavra == "ftDate" || palavra == "ftTime") && carimbo) {
      ft = FieldType::dtDateTimeStamp;
      c = "TSQLTimeStampField";
    }
    if (classe) *classe = c;
    return ft;
  }
  return std::nullopt;
}

std::string PalavraDoTipo(std::string_view tipo) {
  for (const TipoPalavra& t : kTipos)
    if (SameText(tipo, t.palavra)) return t.palavra;
  return {};
}

CampoDicionario DescreveCampoDicionario(const Dicionario& dicionario, std::string_view tabela,
                                        std::string_view campo, TTipoBanco banco, const MascarasFloat& mascaras) {
  const int pt = dicionario.PosTabela(tabela);
  // PosCampo is asked only with a valid table position, so an unknown table and an unknown field
  // end in the same exception.
  const int pc = pt < 0 ? -1 : dicionario.PosCampo(pt, campo);
  if (pc < 0) throw std::runtime_error("Campo não contrado " + std::string(tabela) + " " + std::string(campo));
  // The word as the type table spells it: the DDL creates the column of any
  // spelling, so "ftGuid" or "ftLargeint" must open too.
  TSatrib a = dicionario.Tabelas()[pt].Campos[pc];
  CampoDicionario c;
  c.posTabela = pt;
  c.posCampo = pc;
  const auto tipo = TipoDoDicionario(a.Tipo, banco, &c.classe);
  if (!tipo) throw std::runtime_error("Tipo de campo desconhecido " + a.Tipo);
  // The entry is a copy, so the dictionary keeps its own spelling. This must come before the exact
  // comparisons below: "ftdataset" would otherwise miss the nested kind.
  a.Tipo = PalavraDoTipo(a.Tipo);
  c.tipoDicionario = a.Tipo;
  c.tipo = *tipo;
  c.coluna = a.Campo;
  c.nome = a.Campo == "auto" ? "aut_" : a.Campo;
  c.lookup = !Blank(a.TabelaLookup);
  // An aggregate with a lookup table stays an ordinary data field and gets no expression.
  if (a.Tipo == "ftAggregate" && !c.lookup) {
    c.kind = FieldKind::fkAggregate;
    c.expressao = a.ValorPadrao;
  }
  if (a.Tipo == "ftDataSet") c.kind = FieldKind::fkNested;
  c.autoInc = UpperCase(a.Tipo) == "FTAUTOINC";
  c.tamanho = a.Tamanho;
  c.rotulo = a.Descricao;
  c.displayFormat = Mascara(a.Tipo, a, mascaras);
  c.currency = a.Tipo == "ftCurrency";
  c.maiusculo = (c.classe == "TVYNWideStringField" || c.classe == "TVYNBlobField") && a.Mascara == "*!";
  c.blob = c.classe == "TVYNBlobField";
  c.autoIncremento = a.Incremento == 1;
  c.chave = a.Chave;
  c.log = a.Tipo != "ftBlob" && !c.lookup;
  c.visivel = a.Visivel;
  return c;
}

// The size is passed on only for text and byte strings; an "ftInteger" with Tamanho 10 leaves the
// column's default size.
Column ColunaDoCampo(const CampoDicionario& campo) {
  Column col;
  col.name = campo.nome;
  col.type = campo.tipo;
  if (IsTextType(campo.tipo) || campo.tipo == FieldType::dtByteString) col.size = campo.tamanho;
  col.label = campo.rotulo;
  return col;
}

// An empty format or label leaves what the field already has. The handler captures the blob flag
// by value, so campo need not outlive this call.
void AplicaCampoDicionario(Field& field, const CampoDicionario& campo) {
  field.tag = -1;
  field.inKey = campo.chave;
  if (!campo.displayFormat.empty()) field.displayFormat = campo.displayFormat;
  if (!campo.rotulo.empty()) field.SetLabel(campo.rotulo);
  if (campo.maiusculo) {
    const bool blob = campo.blob;
    field.onChange = [blob](Field& f) { EmMaiusculo(f, blob); };
  }
}

bool PassandoPeloValidate(const Field& field) { return reescrevendo.count(&field) != 0; }

}  // namespace vyn::data
