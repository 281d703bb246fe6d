// Reading a window's [Layout] keys from a loaded kvnet.con: each key has a value used when it
// is missing and one used when it holds something that is not a number.
#pragma once

#include <string_view>

namespace kv {
class IniFile;
}

namespace kvui {

int LayoutValue(const kv::IniFile& file, std::string_view key, int notNumber, int missing);

}  // namespace kvui
