#pragma once
// The last words of a failed run: "Error: " and the message, then, when the error has causes, an
// empty line, "Caused by:" and the causes, one a line (indented by four, or numbered from 0 in a
// field of five when there are several; a cause of several lines keeps its column).

#include <string>

#include "brenvik/core/error.hpp"

namespace brenvik::mods::tool {

// The whole text, every line ended by a line feed; control characters other than line feeds are
// escaped.
std::string error_report(const core::Error& error);

}  // namespace brenvik::mods::tool
