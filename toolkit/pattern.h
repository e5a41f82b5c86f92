// Shell-style name patterns: '*' any run of characters, '?' one character, '[...]' one of a set
// ("[a-z]", "[!0-9]"), '\' takes the next character as it is. Letter case is ignored (ASCII).
#pragma once

#include <string_view>

namespace rpq {

bool MatchesPattern(std::string_view name, std::string_view pattern);

}  // namespace rpq
