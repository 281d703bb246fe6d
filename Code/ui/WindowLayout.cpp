/*
 * Finds a key in [Layout]: a missing key gives missing; text that does not parse, or falls outside
 * int, gives notNumber; otherwise the number.
 */
#include "ui/WindowLayout.h"

#include <climits>

#include "discovery/ForAllSettings.h"
#include "platform/IniFile.h"

namespace kvui {

int LayoutValue(const kv::IniFile& file, std::string_view key, int notNumber, int missing) {
    const auto text = file.Value(kv::kSectionLayout, key);
    if (!text) return missing;
    const auto n = kv::ParseDecimal(*text);
    if (!n || *n < INT_MIN || *n > INT_MAX) return notNumber;
    return static_cast<int>(*n);
}

}  // namespace kvui
