// Text conversion between UTF-8 and UTF-16.
#include "host/i18n/i18n.hpp"

#include <boost/locale/encoding_errors.hpp>
#include <boost/locale/encoding_utf.hpp>

#include <stdexcept>

namespace i18n {

std::string to_string(std::u16string_view text) {
    try {
        // The stop policy makes utf_to_utf throw instead of skipping bad input; it is rethrown as
        // std::runtime_error, the type argumentText catches, and empty input gives an empty
        // string.
        return boost::locale::conv::utf_to_utf<char>(text.data(), text.data() + text.size(), boost::locale::conv::stop);
    } catch (const boost::locale::conv::conversion_error&) {
        throw std::runtime_error("i18n::to_string: the text is not valid UTF-16");
    }
}

std::u16string to_ustring(std::string_view text) {
    try {
        return boost::locale::conv::utf_to_utf<char16_t>(text.data(), text.data() + text.size(),
                                                         boost::locale::conv::stop);
    } catch (const boost::locale::conv::conversion_error&) {
        // Same translation in the other direction, so callers only ever see std::runtime_error
        // from either conversion.
        throw std::runtime_error("i18n::to_ustring: the text is not valid UTF-8");
    }
}

} // namespace i18n
