// Base64 (RFC 4648, standard alphabet with "=" padding), used by SMTP AUTH LOGIN.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv {

// Encodes bytes on one line, without line breaks.
std::string Base64Encode(std::string_view bytes);

// Decodes text made of the standard alphabet with correct "=" padding (spaces, CR and LF are
// skipped). Returns nothing for any other character, a wrong length or misplaced padding.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace kv
