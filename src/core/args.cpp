#include "args.h"

#include "support.h"

namespace velto {

std::string describe_mismatch(const Json& value, std::string_view expected) {
  std::string got;
  switch (value.type()) {
    case Json::value_t::null: got = "null"; break;
    case Json::value_t::boolean: got = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`"; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: got = "integer `" + value.dump() + "`"; break;
    case Json::value_t::number_float: got = "floating point `" + value.dump() + "`"; break;
    case Json::value_t::string: got = "string " + dump_compact(value); break;
    case Json::value_t::array: got = "sequence"; break;
    case Json::value_t::object: got = "map"; break;
    default: got = "value"; break;
  }
  return "invalid type: " + got + ", expected " + std::string(expected);
}

const Json* Args::find(const char* key) const {
  if (!object_.is_object()) return nullptr;
  const auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

void Args::missing(const char* key) const {
  throw ArgError("command " + std::string(command_) + " missing required key " + key);
}

void Args::invalid(const char* key, const std::string& description) const {
  throw ArgError("invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + description);
}

void Args::unmanaged(const char* field) const {
  throw ArgError("state not managed for field `" + std::string(field) + "` on command `" + std::string(command_) +
                 "`; the record was never registered");
}

std::string Args::text(const char* key) const {
  const Json* v = find(key);
  if (v == nullptr) missing(key);
  if (!v->is_string()) invalid(key, describe_mismatch(*v, "a string"));
  return v->get<std::string>();
}

std::optional<std::string> Args::optional_text(const char* key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) invalid(key, describe_mismatch(*v, "a string or null"));
  return v->get<std::string>();
}

std::optional<double> Args::optional_number(const char* key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_number()) invalid(key, describe_mismatch(*v, "a number or null"));
  return v->get<double>();
}

std::vector<std::string> Args::texts(const char* key) const {
  const Json* v = find(key);
  if (v == nullptr) missing(key);
  if (!v->is_array()) invalid(key, describe_mismatch(*v, "a sequence of strings"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    if (!item.is_string()) invalid(key, describe_mismatch(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::vector<std::uint8_t> Args::bytes(const char* key) const {
  const Json* v = find(key);
  if (v == nullptr) missing(key);
  if (!v->is_array()) invalid(key, describe_mismatch(*v, "a sequence of bytes"));
  std::vector<std::uint8_t> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    if (item.is_number_unsigned() && item.get<std::uint64_t>() <= 255) {
      out.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
    } else if (item.is_number_integer() && item.get<std::int64_t>() >= 0 && item.get<std::int64_t>() <= 255) {
      out.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
    } else if (item.is_number_integer()) {
      invalid(key, "invalid value: integer `" + item.dump() + "`, expected a byte from 0 to 255");
    } else {
      invalid(key, describe_mismatch(item, "a byte from 0 to 255"));
    }
  }
  return out;
}

Dirs& Args::dirs() const {
  if (!registry_.dirs) unmanaged("dirs");
  return *registry_.dirs;
}

ExportSink& Args::sink() const {
  if (!registry_.sink) unmanaged("sink");
  return *registry_.sink;
}

TempSink& Args::state() const {
  if (!registry_.state) unmanaged("state");
  return *registry_.state;
}

}  // namespace velto
