/*
 * Turns a request's JSON text into an arguments object and takes typed values from it. parse_args
 * tries a fast reader for flat objects of plain strings first, then the general parser, then the
 * general parser again on the text with its lone surrogate escapes replaced; the result is a
 * discarded value only when all of these fail. Args reads values by key from that object, and the
 * state records from the registry. Every refusal throws ArgError with text built by missing,
 * invalid or unmanaged, and describe_mismatch words the wrong-type cases.
 */
#include "args.h"

#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support.h"

namespace velto {

namespace {

// True when none of the bytes is a control character, a backslash or outside
// ASCII: such a string's JSON text is its value, byte for byte.
bool plain_json_string(const char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: a signed compare with 0x20 catches both the
  // control characters and every byte from 0x80.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i backslash = _mm_set1_epi8('\\');
  // Flags gather across all blocks and are tested once after the loop, so there is no branch per
  // block; the tail loop below checks the last n % 16 bytes, or every byte without SSE2.
  __m128i bad = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmplt_epi8(x, space), _mm_cmpeq_epi8(x, backslash)));
  }
  if (_mm_movemask_epi8(bad) != 0) return false;
#endif
  // For example, n = 20 checks 16 bytes above and 4 here.
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c >= 0x80 || c == '\\') return false;
  }
  return true;
}

// Reads an arguments object whose values are all plain strings (the shape of
// the bulk upload calls, whose megabytes of base64 would otherwise go through
// the general parser byte by byte). Anything else answers false and is left
// to the general parser, so both read the same values.
bool parse_plain_object(std::string_view text, Json& out) {
  size_t i = 0;
  const auto ws = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  };
  const auto string = [&](std::string_view& value) {
    if (i >= text.size() || text[i] != '"') return false;
    // The first quote after the opening one can be taken as the closing quote only because
    // plain_json_string then refuses any backslash; a string with an escaped quote goes to the
    // general parser.
    const void* close = std::memchr(text.data() + i + 1, '"', text.size() - i - 1);
    if (close == nullptr) return false;
    const auto end = static_cast<size_t>(static_cast<const char*>(close) - text.data());
    // For `"abc"` starting at i = 0: end is 4 and the content is 3 bytes from offset 1.
    if (!plain_json_string(text.data() + i + 1, end - i - 1)) return false;
    value = text.substr(i + 1, end - i - 1);
    i = end + 1;
    return true;
  };
  ws();
  // An array, a bare string or any other top-level value goes to the general parser.
  if (i >= text.size() || text[i] != '{') return false;
  ++i;
  Json object = Json::object();
  ws();
  if (i < text.size() && text[i] == '}') {
    ++i;
  } else {
    for (;;) {
      std::string_view key, value;
      ws();
      // A trailing comma such as `{"a":"b",}` fails here, because '}' is not a key.
      if (!string(key)) return false;
      ws();
      if (i >= text.size() || text[i] != ':') return false;
      ++i;
      ws();
      // A value that is not a string (a number, null, true or a nested object) fails here.
      if (!string(value)) return false;
      object[std::string(key)] = std::string(value);  // a repeated key: the last value wins
      ws();
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < text.size() && text[i] == '}') {
        ++i;
        break;
      }
      // Neither ',' nor '}' follows the value.
      return false;
    }
  }
  ws();
  // Text after the closing brace, as in `{}x`, is also left to the general parser.
  if (i != text.size()) return false;
  // `out` is assigned only on success, so a half-read object never reaches the caller.
  out = std::move(object);
  return true;
}

// Reads four hex digits of either case at t[i]; for example "00e9" gives 233. Answers false when
// fewer than four characters remain or any of them is not hex, and `v` may then hold part of a
// value.
bool hex4(std::string_view t, size_t i, unsigned& v) {
  if (i + 4 > t.size()) return false;
  v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    const char c = t[k];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return true;
}

// The page's JSON.stringify writes a lone UTF-16 surrogate as an escape such
// as "\udc80": valid JSON, but no UTF-8 text can hold it. Answers the text
// with each such escape replaced by "\ufffd", or nothing when it has none.
std::optional<std::string> mend_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  // Toggles at each quote that is not escaped; an escaped quote is consumed in the two-character
  // branch below, so it never toggles.
  bool in_string = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!in_string || c != '\\') {
      if (c == '"') in_string = !in_string;
      out += c;
      ++i;
      continue;
    }
    unsigned v = 0;
    // Keeps two characters together so that an escaped backslash or quote is not read as the start
    // of another escape. A backslash at the very end copies only itself, and the loop ends.
    if (i + 1 >= text.size() || text[i + 1] != 'u' || !hex4(text, i + 2, v)) {
      out.append(text.substr(i, 2));  // another escape, kept as it is
      i += 2;
      continue;
    }
    unsigned low = 0;
    const bool high = v >= 0xD800 && v <= 0xDBFF;
    if (high && i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' && hex4(text, i + 8, low) &&
        low >= 0xDC00 && low <= 0xDFFF) {
      out.append(text.substr(i, 12));  // a pair: one character
      i += 12;
      continue;
    }
    if (high || (v >= 0xDC00 && v <= 0xDFFF)) {
      out += "\\ufffd";
      changed = true;
    } else {
      out.append(text.substr(i, 6));
    }
    i += 6;
  }
  // Answers nothing when no surrogate was replaced, so parse_args does not parse the same failing
  // text twice.
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace

Json parse_args(std::string_view text) {
  Json object;
  if (parse_plain_object(text, object)) return object;
  // Parses without exceptions and yields a discarded value on malformed text.
  object = Json::parse(text, nullptr, false);
  if (object.is_discarded()) {
    // If the mended text fails too, the discarded value is returned.
    if (const auto mended = mend_lone_surrogates(text)) object = Json::parse(*mended, nullptr, false);
  }
  return object;
}

// For example, 3 against "a string" gives "invalid type: integer `3`, expected a string". A string
// value is shown as its compact JSON, with quotes.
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
  // When the parsed value is not an object, for example "[1]", every key reads as absent.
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

// Null counts as the wrong type here, unlike in optional_text.
std::string Args::text(const char* key) const {
  const Json* v = find(key);
  if (v == nullptr) missing(key);
  if (!v->is_string()) invalid(key, describe_mismatch(*v, "a string"));
  return v->get<std::string>();
}

// An absent key and a null value both give nothing.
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

// A single element that is not a string refuses the whole call.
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

// is_number_integer is true for signed and unsigned values alike, so an unsigned 300 and a signed
// -1 both get the "expected a byte" text. A float such as 1.5 gets the type-mismatch text instead.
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

// The state records may be absent from a registry; taking one that is absent refuses the call with
// the unmanaged text.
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
