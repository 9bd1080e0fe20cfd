#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velto {

// Insertion-ordered JSON: result records keep the key order they declare.
using Json = nlohmann::ordered_json;

// Compact JSON text. Invalid UTF-8 in strings is replaced, so writing never fails.
inline std::string dump_compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace velto
