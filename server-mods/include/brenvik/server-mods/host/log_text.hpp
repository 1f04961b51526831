#pragma once
// Mod-supplied text (names, error texts that quote a component, lines a mod writes) as it goes
// into a log line: bytes that are no UTF-8 become U+FFFD, the backslash, \n \r \t \0 and the
// characters that quoted names write as \u{..} are escaped as there, so that no mod can forge or
// break up the server's log lines. Everything else, quotation marks included, stays as it is.

#include <string>
#include <string_view>

namespace brenvik::server_mods {

std::string log_text(std::string_view text);

}  // namespace brenvik::server_mods
