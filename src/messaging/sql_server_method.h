#pragma once
// Command objects with which a program of the suite asks another, through
// the broker, to run an SQL command or a named server method with typed
// parameters. Each travels as JSON text (server_method_json.h), usually in
// its Base64 form. The server carries them for the suite's other programs;
// nothing here runs a command.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/datetime.h"

namespace vyn {

// The platform's field types a parameter can hold, written by these names.
enum class ParamDataType { ftUnknown, ftString, ftInteger, ftBoolean, ftExtended, ftDateTime, ftBlob };
std::string_view ParamDataTypeName(ParamDataType type);
std::optional<ParamDataType> ParamDataTypeFromName(std::string_view name);

// A named parameter; its value is always bytes (see the AddParam members).
class SQLParam {
 public:
  const std::string& Name() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }
  ParamDataType DataType() const { return FDataType; }
  void SetDataType(ParamDataType type) { FDataType = type; }
  const std::string& Value() const { return FValue; }
  std::string& Value() { return FValue; }

 private:
  std::string FName;
  ParamDataType FDataType = ParamDataType::ftUnknown;
  std::string FValue;
};

using SQLParamList = std::vector<std::unique_ptr<SQLParam>>;

// A bag of named parameters. Names compare trimmed and without regard to
// letter case (Windows-1252 letters included); adding a name already there
// replaces that parameter's type and value. References and pointers to a
// value stay valid while its parameter exists.
class JSonIni {
 public:
  // Empty; from the clean JSON text when it is not blank. A text that
  // cannot be read leaves the list empty.
  explicit JSonIni(std::string_view pJSonString = {});
  virtual ~JSonIni() = default;
  JSonIni(const JSonIni&) = delete;
  JSonIni& operator=(const JSonIni&) = delete;

  // The value bytes: the text in UTF-8; a copy of a stream's bytes; the
  // decimal text; "1" or "0"; year.month.day.hour.minute.second.millisecond
  // without leading zeros ("2026.12.14.15.4.5.7"); the number in the
  // regional form ("1,5").
  std::string& AddParamString(std::string_view pParamName, std::string_view pParamValue);
  std::string& AddParamStream(std::string_view pParamName, std::string_view pBytes);
  std::string& AddParamInteger(std::string_view pParamName, int64_t pParamValue);
  std::string& AddParamBoolean(std::string_view pParamName, bool pParamValue);
  std::string& AddParamDateTime(std::string_view pParamName, TDateTime pParamValue);
  std::string& AddParamExtended(std::string_view pParamName, double pParamValue);

  // nullptr when there is none.
  std::string* FindParam(std::string_view AName);
  bool ParamExists(std::string_view AName);
  // Throws std::out_of_range: Param not found "AName"!
  std::string& ParamByName(std::string_view AName);
  const SQLParamList& Params() const { return FParams; }

  std::string ToCleanJsonString() const;
  virtual std::string ToJSonString() const;
  // Nothing for an empty text; else the parameters of the text replace the
  // own ones. std::runtime_error for a text that is not such an object
  // (the own parameters are then kept).
  void FromCleanJSonString(std::string_view pJSonString);
  virtual void FromJSonString(std::string_view pJSonString);

 protected:
  virtual std::string_view ClassName() const { return "TJSonIni"; }
  std::string& Add(std::string_view name, ParamDataType type, std::string bytes);

  SQLParamList FParams;
};

// An SQL text with its parameters, a delta text and a command ID.
class SQLCommand : public JSonIni {
 public:
  // A fresh 15-character CommandID; from the Base64 form when the text is
  // not blank. A text that cannot be read leaves everything as new.
  explicit SQLCommand(std::string_view pJSonString = {});

  const std::string& SQL() const { return FSQL; }
  void SetSQL(std::string sql) { FSQL = std::move(sql); }
  const std::string& DeltaStr() const { return FDeltaStr; }
  void SetDeltaStr(std::string delta) { FDeltaStr = std::move(delta); }
  const std::string& CommandID() const { return FCommandID; }
  void SetCommandID(std::string id) { FCommandID = std::move(id); }

  // The Base64 form, and back: SQL, CommandID, DeltaStr and parameters are
  // taken over; std::runtime_error for a bad text (nothing taken then).
  std::string ToJSonString() const override;
  void FromJSonString(std::string_view pJSonString) override;

 protected:
  std::string_view ClassName() const override { return "TSQLCommand"; }

 private:
  std::string FSQL;
  std::string FDeltaStr;
  std::string FCommandID;
};

// A server method by class and name with its parameters.
class SQLServerMethodCmd {
 public:
  // From the Base64 form when the text is not blank (errors as below).
  explicit SQLServerMethodCmd(std::string_view pJSonString = {});

  const std::string& ServerMethodClass() const { return FServerMethodClass; }
  void SetServerMethodClass(std::string c) { FServerMethodClass = std::move(c); }
  const std::string& ServerMethodName() const { return FServerMethodName; }
  void SetServerMethodName(std::string n) { FServerMethodName = std::move(n); }
  const SQLParamList& Params() const { return FParams; }

  std::string ToJSonString() const;
  // Takes over ServerMethodName and the parameters, not ServerMethodClass;
  // std::runtime_error for a bad text (nothing taken then).
  void FromJSonString(std::string_view pJSonString);
  // The first parameter of that name without regard to letter case (no
  // trimming); nullptr when none.
  SQLParam* FindParam(std::string_view pParamName);
  // Always a new parameter, even when the name exists; type and value are
  // the caller's to set.
  SQLParam& AddParam(std::string_view pParamName);

 private:
  std::string FServerMethodClass;
  std::string FServerMethodName;
  SQLParamList FParams;
};

}  // namespace vyn
