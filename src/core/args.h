// A command's arguments: the request's JSON text read into an object, then
// typed values taken from it by key. A value that cannot be taken throws
// ArgError with the text the call is rejected with; the command's body does
// not run.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "state.h"

namespace velto {

// Thrown when an argument or state record cannot be taken; carries the text
// the call is rejected with. The command's body does not run.
struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The arguments object read from the request's text; a discarded value when
// the text is not JSON. Lone UTF-16 surrogate escapes (which the page's
// JSON.stringify writes, and no UTF-8 text can hold) become U+FFFD.
Json parse_args(std::string_view text);

class Args {
 public:
  Args(std::string_view command, const Json& object, Registry& registry)
      : command_(command), object_(object), registry_(registry) {}

  std::string text(const char* key) const;
  std::optional<std::string> optional_text(const char* key) const;
  std::optional<double> optional_number(const char* key) const;
  std::vector<std::string> texts(const char* key) const;
  std::vector<std::uint8_t> bytes(const char* key) const;

  Dirs& dirs() const;
  ExportSink& sink() const;
  TempSink& state() const;

 private:
  const Json* find(const char* key) const;
  [[noreturn]] void missing(const char* key) const;
  [[noreturn]] void invalid(const char* key, const std::string& description) const;
  [[noreturn]] void unmanaged(const char* field) const;

  std::string_view command_;
  const Json& object_;
  Registry& registry_;
};

// The reader's description of a value of the wrong type.
std::string describe_mismatch(const Json& value, std::string_view expected);

}  // namespace velto
