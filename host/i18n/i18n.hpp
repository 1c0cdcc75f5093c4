// Text conversion between the host's two encodings: UTF-8 for narrow text
// and UTF-16 for the text of char arrays and of the data-array API.
#pragma once

#include <string>
#include <string_view>

namespace i18n {

// UTF-16 to UTF-8. Malformed UTF-16 (an unpaired surrogate) raises
// std::runtime_error rather than producing text that cannot be read back.
std::string to_string(std::u16string_view text);

// UTF-8 to UTF-16. Malformed UTF-8 (bad sequences, overlong forms, encoded
// surrogates, truncated characters) raises std::runtime_error.
std::u16string to_ustring(std::string_view text);

} // namespace i18n
