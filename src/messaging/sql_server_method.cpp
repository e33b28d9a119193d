/*
 * Keeps lists of typed parameters and carries them, with an SQL text or a server method's name, to
 * and from JSON. JSonIni's AddParam members turn each value into bytes and store it through Add,
 * which reuses a parameter of the same name. Reading checks and copies everything into locals or a
 * new list before the members change, so a text that fails halfway leaves the object as it was.
 */
#include "messaging/sql_server_method.h"

#include <array>
#include <stdexcept>

#include "core/regional.h"
#include "core/text_utils.h"
#include "core/vyn_guid.h"
#include "messaging/server_method_json.h"

namespace vyn {
namespace json = server_method_json;

namespace {

// Both name lookups scan this table. A new ParamDataType needs a row here and a larger array
// count, or it is written as ftUnknown and its type is lost on reading.
constexpr std::array<std::pair<ParamDataType, std::string_view>, 7> kTypeNames = {{
    {ParamDataType::ftUnknown, "ftUnknown"},
    {ParamDataType::ftString, "ftString"},
    {ParamDataType::ftInteger, "ftInteger"},
    {ParamDataType::ftBoolean, "ftBoolean"},
    {ParamDataType::ftExtended, "ftExtended"},
    {ParamDataType::ftDateTime, "ftDateTime"},
    {ParamDataType::ftBlob, "ftBlob"},
}};

// Values go out as Base64 because they may hold any bytes, such as a blob, while a JSON string
// must be UTF-8. `w` has to be the Writer that made the enclosing object, or the ids would start
// again at 1.
nlohmann::json ParamsToJson(json::Writer& w, const SQLParamList& params) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : params)
    list.push_back(w.Object("TSQLParam", {{"FName", p->Name()},
                                          {"FDataType", ParamDataTypeName(p->DataType())},
                                          {"FValue", json::Stream(p->Value())}}));
  return list;
}

// Names are not compared here, so duplicates in the text stay separate entries, and the FindParam
// members return the first.
SQLParamList ParamsFromJson(const nlohmann::json& fields) {
  SQLParamList params;
  for (const nlohmann::json& item : json::ListField(fields, "FParams")) {
    const nlohmann::json& f = json::Fields(item, "TSQLParam");
    auto p = std::make_unique<SQLParam>();
    p->SetName(json::TextField(f, "FName"));
    const std::string& type = json::TextField(f, "FDataType");
    const auto t = ParamDataTypeFromName(type);
    if (!t) throw std::runtime_error("JSON: unknown data type " + type);
    p->SetDataType(*t);
    // Checked first because at() would throw nlohmann's own exception, which is no
    // std::runtime_error.
    if (!f.contains("FValue")) throw std::runtime_error("JSON: no field FValue");
    p->Value() = json::StreamBytes(f.at("FValue"));
    params.push_back(std::move(p));
  }
  return params;
}

std::string DateTimeBytes(TDateTime value) {
  const DateTimeParts d = DecodeDateTime(value);
  std::string s;
  for (int part : {d.year, d.month, d.day, d.hour, d.minute, d.second, d.msec}) {
    // Only the first part goes without a dot: midnight on 2 January 2026 gives "2026.1.2.0.0.0.0".
    if (!s.empty()) s += '.';
    s += std::to_string(part);
  }
  return s;
}

bool IsBlank(std::string_view text) { return Trim(text).empty(); }

}  // namespace

std::string_view ParamDataTypeName(ParamDataType type) {
  for (const auto& [t, name] : kTypeNames)
    if (t == type) return name;
  return "ftUnknown";
}

std::optional<ParamDataType> ParamDataTypeFromName(std::string_view name) {
  for (const auto& [t, n] : kTypeNames)
    if (n == name) return t;
  return std::nullopt;
}

// ---- JSonIni -------------------------------------------------------------------

JSonIni::JSonIni(std::string_view pJSonString) {
  if (IsBlank(pJSonString)) return;
  try {
    // Inside this constructor ClassName() resolves to JSonIni's own version, even while a derived
    // object is being built, so the text must hold a TJSonIni object.
    FromCleanJSonString(pJSonString);
  } catch (const std::exception&) {
    FParams.clear();
  }
}

std::string& JSonIni::Add(std::string_view name, ParamDataType type, std::string bytes) {
  SQLParam* p = nullptr;
  for (const auto& existing : FParams)
    if (SameTrimmedText(existing->Name(), name)) {
      p = existing.get();
      break;
    }
  if (!p) p = FParams.emplace_back(std::make_unique<SQLParam>()).get();
  // A match takes the new spelling too: adding "Id" and then "ID" leaves one parameter named "ID".
  p->SetName(std::string(name));
  p->SetDataType(type);
  p->Value() = std::move(bytes);
  return p->Value();
}

std::string& JSonIni::AddParamString(std::string_view n, std::string_view v) {
  return Add(n, ParamDataType::ftString, std::string(v));
}
std::string& JSonIni::AddParamStream(std::string_view n, std::string_view b) {
  return Add(n, ParamDataType::ftBlob, std::string(b));
}
std::string& JSonIni::AddParamInteger(std::string_view n, int64_t v) {
  return Add(n, ParamDataType::ftInteger, std::to_string(v));
}
std::string& JSonIni::AddParamBoolean(std::string_view n, bool v) {
  return Add(n, ParamDataType::ftBoolean, v ? "1" : "0");
}
std::string& JSonIni::AddParamDateTime(std::string_view n, TDateTime v) {
  return Add(n, ParamDataType::ftDateTime, DateTimeBytes(v));
}
std::string& JSonIni::AddParamExtended(std::string_view n, double v) {
  return Add(n, ParamDataType::ftExtended, FloatToStr(v));
}

std::string* JSonIni::FindParam(std::string_view AName) {
  for (const auto& p : FParams)
    if (SameTrimmedText(p->Name(), AName)) return &p->Value();
  return nullptr;
}

bool JSonIni::ParamExists(std::string_view AName) { return FindParam(AName) != nullptr; }

std::string& JSonIni::ParamByName(std::string_view AName) {
  if (std::string* v = FindParam(AName)) return *v;
  throw std::out_of_range("Param not found \"" + std::string(AName) + "\"!");
}

std::string JSonIni::ToCleanJsonString() const {
  json::Writer w;
  // Created before the parameters so that it takes id 1; two parameters then get 2 and 3.
  nlohmann::json self = w.Object(ClassName(), nlohmann::json::object());
  self["fields"]["FParams"] = ParamsToJson(w, FParams);
  return json::Dump(self);
}

std::string JSonIni::ToJSonString() const { return json::ToBase64Form(ToCleanJsonString()); }

void JSonIni::FromCleanJSonString(std::string_view pJSonString) {
  if (pJSonString.empty()) return;
  // The parsed document is a temporary that lives to the end of this statement, which is long
  // enough because ParamsFromJson copies what it needs out of it.
  FParams = ParamsFromJson(json::Fields(json::Parse(pJSonString), ClassName()));
}

void JSonIni::FromJSonString(std::string_view pJSonString) {
  FromCleanJSonString(json::FromBase64Form(pJSonString));
}

// ---- SQLCommand ----------------------------------------------------------------

SQLCommand::SQLCommand(std::string_view pJSonString) : FCommandID(VYNGuid::New()) {
  if (IsBlank(pJSonString)) return;
  try {
    FromJSonString(pJSonString);
  } catch (const std::exception&) {
    FParams.clear();
  }
}

std::string SQLCommand::ToJSonString() const {
  json::Writer w;
  nlohmann::json self = w.Object(ClassName(), nlohmann::json::object());
  nlohmann::json& f = self["fields"];
  f["FParams"] = ParamsToJson(w, FParams);
  f["FSQL"] = FSQL;
  f["FDeltaStr"] = FDeltaStr;
  f["FCommandID"] = FCommandID;
  return json::ToBase64Form(json::Dump(self));
}

void SQLCommand::FromJSonString(std::string_view pJSonString) {
  if (pJSonString.empty()) return;
  // Kept in a variable because `f` refers into it until the last field is read.
  const nlohmann::json doc = json::Parse(json::FromBase64Form(pJSonString));
  const nlohmann::json& f = json::Fields(doc, ClassName());
  std::string sql = json::TextField(f, "FSQL"), id = json::TextField(f, "FCommandID");
  std::string delta = json::TextField(f, "FDeltaStr");
  SQLParamList params = ParamsFromJson(f);
  // From here on only moves remain, and they do not throw, so the command changes as a whole or
  // not at all.
  FSQL = std::move(sql);
  FCommandID = std::move(id);
  FDeltaStr = std::move(delta);
  FParams = std::move(params);
}

// ---- SQLServerMethodCmd --------------------------------------------------------

SQLServerMethodCmd::SQLServerMethodCmd(std::string_view pJSonString) { FromJSonString(pJSonString); }

std::string SQLServerMethodCmd::ToJSonString() const {
  json::Writer w;
  // This class has no ClassName() to override, so the type is spelled out here and again in
  // FromJSonString; the two must match.
  nlohmann::json self = w.Object("TSQLServerMethodCmd", nlohmann::json::object());
  nlohmann::json& f = self["fields"];
  f["FServerMethodClass"] = FServerMethodClass;
  f["FServerMethodName"] = FServerMethodName;
  f["FParams"] = ParamsToJson(w, FParams);
  return json::ToBase64Form(json::Dump(self));
}

void SQLServerMethodCmd::FromJSonString(std::string_view pJSonString) {
  if (pJSonString.empty()) return;
  const nlohmann::json doc = json::Parse(json::FromBase64Form(pJSonString));
  const nlohmann::json& f = json::Fields(doc, "TSQLServerMethodCmd");
  std::string name = json::TextField(f, "FServerMethodName");
  SQLParamList params = ParamsFromJson(f);
  FServerMethodName = std::move(name);
  FParams = std::move(params);
}

SQLParam* SQLServerMethodCmd::FindParam(std::string_view pParamName) {
  const std::string wanted = AnsiUpperCase(pParamName);
  for (const auto& p : FParams)
    if (AnsiUpperCase(p->Name()) == wanted) return p.get();
  return nullptr;
}

SQLParam& SQLServerMethodCmd::AddParam(std::string_view pParamName) {
  // The caller gets a reference to the heap object, not to the list slot, so further AddParam
  // calls leave it valid; a successful FromJSonString destroys it.
  auto& p = FParams.emplace_back(std::make_unique<SQLParam>());
  p->SetName(std::string(pParamName));
  return *p;
}

}  // namespace vyn
