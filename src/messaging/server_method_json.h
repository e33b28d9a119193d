#pragma once
// The JSON form of the server-method objects: each object is written as
// {"type":"<unit>.<class>","id":n,"fields":{...}} with its fields by name,
// nested objects alike, lists as arrays and streams as Base64 text.
//
// UNVERIFIED: the suite writes these objects with its platform's object
// marshaller, whose exact layout is not documented here; no peer has read
// this form yet. It round-trips within this system only.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vyn::server_method_json {

inline constexpr std::string_view kUnit = "VYN.Mensageria.ServerMethodLib";

// Numbers the objects of one text from 1, in the order they are written.
class Writer {
 public:
  nlohmann::json Object(std::string_view className, nlohmann::json fields);

 private:
  int next_ = 1;
};

// The fields of an object of `className`; std::runtime_error when the
// value is no such object.
const nlohmann::json& Fields(const nlohmann::json& object, std::string_view className);
// A field of an object's fields; std::runtime_error when missing or of
// another kind.
const std::string& TextField(const nlohmann::json& fields, const char* name);
const nlohmann::json& ListField(const nlohmann::json& fields, const char* name);

// A stream's bytes as Base64 in 76-character lines joined by CR LF, and back.
nlohmann::json Stream(std::string_view bytes);
std::string StreamBytes(const nlohmann::json& value);

// Text of a JSON value (invalid UTF-8 replaced), and the value of a text;
// std::runtime_error for text that is not JSON.
std::string Dump(const nlohmann::json& value);
nlohmann::json Parse(std::string_view text);

// The carried form: the clean text as UTF-8 in Base64 with CR LF after
// every 76 characters, and back (std::runtime_error for bad Base64).
std::string ToBase64Form(std::string_view cleanText);
std::string FromBase64Form(std::string_view text);

}  // namespace vyn::server_method_json
