/*
 * Wraps and unwraps the typed JSON objects that carry server-method commands, and converts texts
 * and byte streams to and from Base64. On the way out one Writer numbers the objects, Dump turns
 * the tree into text and ToBase64Form encodes it. On the way in FromBase64Form and Parse undo
 * that, then Fields checks an object's type before TextField and ListField read its members. Those
 * three return references into the parsed document, so it must outlive them.
 */
#include "messaging/server_method_json.h"

#include <stdexcept>

#include "core/base64.h"

namespace vyn::server_method_json {

// The number is taken at the call, so a caller creates the outer object before its nested ones to
// give it the lower id.
nlohmann::json Writer::Object(std::string_view className, nlohmann::json fields) {
  nlohmann::json o = nlohmann::json::object();
  o["type"] = std::string(kUnit) + "." + std::string(className);
  o["id"] = next_++;
  o["fields"] = std::move(fields);
  return o;
}

const nlohmann::json& Fields(const nlohmann::json& object, std::string_view className) {
  const std::string type = std::string(kUnit) + "." + std::string(className);
  if (!object.is_object()) throw std::runtime_error("JSON: not an object of " + type);
  const auto t = object.find("type");
  if (t == object.end() || !t->is_string() || t->get_ref<const std::string&>() != type)
    throw std::runtime_error("JSON: not an object of " + type);
  const auto f = object.find("fields");
  if (f == object.end() || !f->is_object()) throw std::runtime_error("JSON: " + type + " without fields");
  return *f;
}

const std::string& TextField(const nlohmann::json& fields, const char* name) {
  const auto f = fields.find(name);
  if (f == fields.end() || !f->is_string()) throw std::runtime_error(std::string("JSON: no text field ") + name);
  return f->get_ref<const std::string&>();
}

const nlohmann::json& ListField(const nlohmann::json& fields, const char* name) {
  const auto f = fields.find(name);
  if (f == fields.end() || !f->is_array()) throw std::runtime_error(std::string("JSON: no list field ") + name);
  return *f;
}

nlohmann::json Stream(std::string_view bytes) { return EncodeBase64Lines(bytes); }

std::string StreamBytes(const nlohmann::json& value) {
  if (!value.is_string()) throw std::runtime_error("JSON: a stream is not a text");
  return DecodeBase64Text(value.get_ref<const std::string&>());
}

std::string Dump(const nlohmann::json& value) {
  // The replace handler is needed because nlohmann's default one throws on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json Parse(std::string_view text) {
  // With exceptions off, a syntax error yields a discarded value instead of nlohmann's own
  // exception.
  nlohmann::json v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded()) throw std::runtime_error("JSON: the text is not JSON");
  return v;
}

std::string ToBase64Form(std::string_view cleanText) { return EncodeBase64Lines(cleanText); }

std::string FromBase64Form(std::string_view text) { return DecodeBase64Text(text); }

}  // namespace vyn::server_method_json
