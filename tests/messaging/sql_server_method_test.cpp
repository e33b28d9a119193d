// The server-method objects: the value bytes of every parameter kind, name
// look-ups, the JSON and Base64 forms and their round trips, and texts that
// cannot be read.
#include "messaging/sql_server_method.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/datetime.h"
#include "core/vyn_guid.h"
#include "messaging/server_method_json.h"

namespace vyn {
namespace {

// Plain copy of what a test can see of one parameter. The defaulted comparison lets whole vectors
// be checked with one EXPECT_EQ, in which order counts too.
struct Param {
  std::string name;
  ParamDataType type;
  std::string bytes;
  bool operator==(const Param&) const = default;
};
// Copies name, kind and value out of the pointed-to parameters, so the result no longer depends on
// the object that owns the list.
std::vector<Param> Of(const SQLParamList& list) {
  std::vector<Param> out;
  for (const auto& p : list) out.push_back({p->Name(), p->DataType(), p->Value()});
  return out;
}

// Every kind once; names and texts with Windows-1252 letters.
void Preenche(JSonIni& j) {
  j.AddParamString("Nome", "Peça ção");
  // The length 7 is passed because the value starts with a zero byte; built from the bare literal,
  // the string would be empty.
  j.AddParamStream("Arquivo", std::string("\x00\x01\xFF zip", 7));
  j.AddParamInteger("Codigo", -42);
  j.AddParamBoolean("Ativo", true);
  j.AddParamBoolean("Inativo", false);
  j.AddParamDateTime("Dt", EncodeDateTime(2026, 12, 14, 15, 4, 5, 7));
  j.AddParamExtended("Fator", 1.5);
}
// What Preenche must leave behind, in the order it adds: numbers as decimal text, booleans as 1 or
// 0, date parts joined by dots, and a comma as the decimal sign.
const std::vector<Param> kPreenchidos = {
    {"Nome", ParamDataType::ftString, "Peça ção"},
    {"Arquivo", ParamDataType::ftBlob, std::string("\x00\x01\xFF zip", 7)},
    {"Codigo", ParamDataType::ftInteger, "-42"},
    {"Ativo", ParamDataType::ftBoolean, "1"},
    {"Inativo", ParamDataType::ftBoolean, "0"},
    {"Dt", ParamDataType::ftDateTime, "2026.12.14.15.4.5.7"},
    {"Fator", ParamDataType::ftExtended, "1,5"},
};

TEST(JSonIni, ValueBytesOfEveryKind) {
  JSonIni j;
  Preenche(j);
  EXPECT_EQ(Of(j.Params()), kPreenchidos);
  struct Caso {
    TDateTime valor;
    const char* bytes;
  };
  // Date parts carry no leading zeros: 2 January 2026 at midnight is "2026.1.2.0.0.0.0". Each call
  // hands back the stored bytes, even when it replaces the "Dt" that is already there.
  for (const Caso& c : {Caso{EncodeDateTime(2026, 1, 2, 0, 0, 0, 0), "2026.1.2.0.0.0.0"},
                        Caso{EncodeDateTime(1999, 12, 31, 23, 59, 59, 999), "1999.12.31.23.59.59.999"}})
    EXPECT_EQ(j.AddParamDateTime("Dt", c.valor), c.bytes);
  // A whole number gets no decimal part, and a very large one goes to exponent form without a plus
  // sign.
  for (auto [v, bytes] : {std::pair{-0.25, "-0,25"}, std::pair{1e20, "1E20"}, std::pair{3.0, "3"}})
    EXPECT_EQ(j.AddParamExtended("Fator", v), bytes);
}

TEST(JSonIni, NamesCompareTrimmedAndInAnyCase) {
  JSonIni j;
  j.AddParamString("Ação", "a");
  j.AddParamInteger("  aÇÃO ", 7);  // the same parameter: type and value replaced
  ASSERT_EQ(j.Params().size(), 1u);
  // The later spelling is kept as given, spaces included; trimming applies to the comparison, not
  // to the stored name.
  EXPECT_EQ(j.Params()[0]->Name(), "  aÇÃO ");
  EXPECT_EQ(j.Params()[0]->DataType(), ParamDataType::ftInteger);
  EXPECT_EQ(*j.FindParam("AÇÃO"), "7");
  EXPECT_TRUE(j.ParamExists(" ação"));
  // Case folding does not remove accents, so "Acao" is a different name from "Ação".
  EXPECT_EQ(j.FindParam("Acao"), nullptr);
  EXPECT_FALSE(j.ParamExists("outro"));
  std::string& valor = j.ParamByName("ação");
  j.AddParamString("Outro", "x");  // a value stays where it is when others are added
  valor = "8";
  EXPECT_EQ(*j.FindParam("AÇÃO"), "8");
  try {
    j.ParamByName(" Falta");
    ADD_FAILURE();
  } catch (const std::out_of_range& e) {
    // The message quotes the name as it was asked for, with its leading space.
    EXPECT_STREQ(e.what(), "Param not found \" Falta\"!");
  }
}

TEST(JSonIni, CleanAndBase64FormsRoundTrip) {
  JSonIni a;
  Preenche(a);
  const std::string clean = a.ToCleanJsonString();
  // The form written: the class by unit, numbered objects, fields by name.
  const nlohmann::json doc = nlohmann::json::parse(clean);
  EXPECT_EQ(doc["type"], "VYN.Mensageria.ServerMethodLib.TJSonIni");
  EXPECT_EQ(doc["id"], 1);
  ASSERT_EQ(doc["fields"]["FParams"].size(), 7u);
  const nlohmann::json& p = doc["fields"]["FParams"][1];
  EXPECT_EQ(p["type"], "VYN.Mensageria.ServerMethodLib.TSQLParam");
  // The root object is number 1 and the parameters follow from 2, so the one at index 1 has id 3.
  EXPECT_EQ(p["id"], 3);
  EXPECT_EQ(p["fields"]["FName"], "Arquivo");
  EXPECT_EQ(p["fields"]["FDataType"], "ftBlob");
  // A blob goes into the JSON as Base64: the seven bytes 00 01 FF 20 7A 69 70 become twelve
  // characters, two of them padding.
  EXPECT_EQ(p["fields"]["FValue"], "AAH/IHppcA==");

  EXPECT_EQ(Of(JSonIni(clean).Params()), kPreenchidos);
  JSonIni b;
  b.AddParamString("velho", "sai");
  // Reading replaces the list instead of adding to it, so "velho" must be gone afterwards.
  b.FromJSonString(a.ToJSonString());
  EXPECT_EQ(Of(b.Params()), kPreenchidos);
  b.FromCleanJSonString("");  // nothing for an empty text
  EXPECT_EQ(Of(b.Params()), kPreenchidos);
  EXPECT_EQ(DecodeBase64Text(a.ToJSonString()), clean);
}

// The same bad text has two outcomes: the constructor swallows the failure and gives an empty
// list, while FromCleanJSonString throws and keeps the parameters that were there.
TEST(JSonIni, TextsThatCannotBeReadLeaveTheListEmptyOrKept) {
  JSonIni a;
  a.AddParamString("x", "y");
  const std::string bom = a.ToCleanJsonString();
  std::string semTipo = bom;
  // Still well-formed JSON of the right class; the name of the parameter's kind is the one thing
  // that cannot be resolved.
  semTipo.replace(semTipo.find("ftString"), 8, "ftNada");
  for (const std::string& ruim : {std::string("{"), std::string("[1,2]"), std::string("\"texto\""),
                                  std::string("{\"type\":\"VYN.Mensageria.ServerMethodLib.TSQLCommand\",\"id\":1,"
                                              "\"fields\":{\"FParams\":[]}}"),
                                  std::string("{\"type\":\"VYN.Mensageria.ServerMethodLib.TJSonIni\",\"id\":1}"),
                                  std::string("{\"type\":\"VYN.Mensageria.ServerMethodLib.TJSonIni\",\"id\":1,"
                                              "\"fields\":{\"FParams\":[{\"type\":1}]}}"),
                                  semTipo}) {
    SCOPED_TRACE(ruim);
    EXPECT_TRUE(JSonIni(ruim).Params().empty());
    JSonIni b;
    b.AddParamInteger("mantido", 1);
    EXPECT_THROW(b.FromCleanJSonString(ruim), std::runtime_error);
    EXPECT_EQ(b.Params().size(), 1u);
  }
  JSonIni c;
  EXPECT_THROW(c.FromJSonString("não é base64!"), std::runtime_error);
}

TEST(SQLCommand, ANewCommandHasAFreshIdAndTheBase64FormCarriesEverything) {
  SQLCommand vazio;
  // A text of nothing but spaces counts as no text, so this must behave like the default
  // constructor.
  SQLCommand outro("   ");
  for (const SQLCommand* c : {&vazio, &outro}) {
    EXPECT_EQ(c->CommandID().size(), kIdLength);
    EXPECT_EQ(c->CommandID().find_first_not_of(kIdAlphabet), std::string::npos);
    EXPECT_EQ(c->SQL(), "");
    EXPECT_EQ(c->DeltaStr(), "");
    EXPECT_TRUE(c->Params().empty());
  }
  EXPECT_NE(vazio.CommandID(), outro.CommandID());

  SQLCommand a;
  a.SetSQL("select * from TOS where CODIGO = :CODIGO and TITULO = 'Ação'");
  a.SetDeltaStr("delta\r\nlinha 2");
  Preenche(a);
  const std::string texto = a.ToJSonString();
  // Base64 in lines of 76 characters.
  for (size_t pos = 0; pos < texto.size();) {
    const size_t fim = texto.find("\r\n", pos);
    const size_t linha = (fim == std::string::npos ? texto.size() : fim) - pos;
    // A line that ends in a line break must be full; the last one may be shorter.
    if (fim != std::string::npos) EXPECT_EQ(linha, 76u);
    else EXPECT_LE(linha, 76u);
    pos = fim == std::string::npos ? texto.size() : fim + 2;
  }
  const SQLCommand b(texto);
  EXPECT_EQ(b.SQL(), a.SQL());
  EXPECT_EQ(b.CommandID(), a.CommandID());
  EXPECT_EQ(b.DeltaStr(), a.DeltaStr());
  EXPECT_EQ(Of(b.Params()), kPreenchidos);
  EXPECT_EQ(nlohmann::json::parse(DecodeBase64Text(texto))["type"], "VYN.Mensageria.ServerMethodLib.TSQLCommand");

  // A text that cannot be read leaves the command as new.
  const SQLCommand c("bHhv");
  // "bHhv" is valid Base64 for "lxo", so it is the JSON step that fails here, and the constructor
  // does not pass the error on.
  EXPECT_EQ(c.CommandID().size(), kIdLength);
  EXPECT_NE(c.CommandID(), a.CommandID());
  EXPECT_TRUE(c.Params().empty());
  SQLCommand d;
  d.SetSQL("mantido");
  // The fields hold FParams and FSQL but no command id. The read must throw before "x" replaces
  // the SQL already set.
  const std::string semId = EncodeBase64Lines(
      "{\"type\":\"VYN.Mensageria.ServerMethodLib.TSQLCommand\",\"id\":1,\"fields\":{\"FParams\":[],\"FSQL\":\"x\"}}");
  EXPECT_THROW(d.FromJSonString(semId), std::runtime_error);
  EXPECT_EQ(d.SQL(), "mantido");
  EXPECT_TRUE(SQLCommand(JSonIni().ToJSonString()).Params().empty());  // another class
}

// Unlike JSonIni, AddParam here appends even when the name exists, and look-up ignores case but
// not spaces.
TEST(SQLServerMethodCmd, ParamsAddUpAndTheClassIsNotTakenOver) {
  SQLServerMethodCmd a;
  a.SetServerMethodClass("TSMSistema");
  a.SetServerMethodName("DownloadAnexoServico");
  SQLParam& p1 = a.AddParam("Código");
  p1.SetDataType(ParamDataType::ftInteger);
  p1.Value() = "10";
  SQLParam& p2 = a.AddParam("CÓDIGO");  // a second one of the same name
  p2.SetDataType(ParamDataType::ftBlob);
  p2.Value() = std::string("\x00\x80", 2);
  ASSERT_EQ(a.Params().size(), 2u);
  // The first of the two matches wins, and the address is compared: a parameter must not move when
  // another is added, since p1 is still in use.
  EXPECT_EQ(a.FindParam("código"), &p1);
  EXPECT_EQ(a.FindParam(" código"), nullptr);  // not trimmed
  EXPECT_EQ(a.FindParam("outro"), nullptr);

  const SQLServerMethodCmd b(a.ToJSonString());
  EXPECT_EQ(b.ServerMethodName(), "DownloadAnexoServico");
  // The class name is written to the JSON, as the check on FServerMethodClass below shows, but
  // reading leaves it empty.
  EXPECT_EQ(b.ServerMethodClass(), "");
  EXPECT_EQ(Of(b.Params()), Of(a.Params()));
  EXPECT_EQ(nlohmann::json::parse(DecodeBase64Text(a.ToJSonString()))["fields"]["FServerMethodClass"], "TSMSistema");

  EXPECT_TRUE(SQLServerMethodCmd("").Params().empty());
  // An empty text gives an empty command, but this constructor throws on a text it cannot read,
  // where the SQLCommand one would not.
  EXPECT_THROW(SQLServerMethodCmd("e30="), std::runtime_error);  // "{}"
  SQLServerMethodCmd c;
  c.SetServerMethodName("mantido");
  // A well-formed text of another class is refused too, and the method name set before stays.
  EXPECT_THROW(c.FromJSonString(SQLCommand().ToJSonString()), std::runtime_error);
  EXPECT_EQ(c.ServerMethodName(), "mantido");
}

}  // namespace
}  // namespace vyn
