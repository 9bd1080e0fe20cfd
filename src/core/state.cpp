#include "state.h"

#include "export_sink.h"
#include "temp_sink.h"

namespace velto {

// Defined where the records' types are complete, so state.h can stay a list
// of declarations.
Registry::Registry() = default;
Registry::~Registry() = default;
Registry::Registry(Registry&&) noexcept = default;
Registry& Registry::operator=(Registry&&) noexcept = default;

}  // namespace velto
