// Text conversion between UTF-8 and UTF-16.
#include "host/i18n/i18n.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// One conversion case. label is shown on failure, and the UTF-8 and UTF-16 forms must each convert
// exactly into the other.
struct RoundTrip {
    const char* label;
    std::string utf8;
    std::u16string utf16;
};

TEST(I18nConversion, RoundTripsBothWays) {
    // The embedded-nul case is built with an explicit length of 3, so the conversions must use the
    // string's length rather than stop at the nul.
    const RoundTrip cases[] = {
        {"empty", "", u""},
        {"ascii", "Temperature 42", u"Temperature 42"},
        {"two-byte", "caf\xC3\xA9", u"caf\u00E9"},
        {"three-byte", "\xE2\x82\xAC 5", u"\u20AC 5"},
        {"outside the basic plane", "\xF0\x9D\x84\x9E", std::u16string{char16_t(0xD834), char16_t(0xDD1E)}},
        {"mixed", "a\xF0\x9F\x98\x80z\xC3\xA9",
         std::u16string{u'a', char16_t(0xD83D), char16_t(0xDE00), u'z', u'\u00E9'}},
        {"embedded nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case is checked in both directions, so a conversion that only works one way fails.
        EXPECT_EQ(i18n::to_ustring(c.utf8), c.utf16);
        EXPECT_EQ(i18n::to_string(c.utf16), c.utf8);
    }
}

TEST(I18nConversion, MalformedUtf8Raises) {
    const std::string bad[] = {
        "\xC3",             // truncated two-byte sequence
        "ok\xFF",           // byte that never starts a character
        "\xC0\xAF",         // overlong '/'
        "\xED\xA0\x80",     // encoded surrogate
        "\xF4\x90\x80\x80", // beyond U+10FFFF
        "\x80",             // lone continuation byte
    };
    // Each malformed input must raise std::runtime_error rather than be repaired. PrintToString
    // shows the offending bytes in the failure message.
    for (const auto& text : bad)
        EXPECT_THROW(i18n::to_ustring(text), std::runtime_error) << testing::PrintToString(text);
}

TEST(I18nConversion, UnpairedSurrogatesRaise) {
    // The three cases are a lone high surrogate, a low surrogate with no high one before it, and a
    // high surrogate followed by an ordinary character.
    const std::u16string bad[] = {
        {char16_t(0xD834)},
        {char16_t(0xDD1E), u'a'},
        {u'a', char16_t(0xD834), u'b'},
    };
    for (const auto& text : bad) EXPECT_THROW(i18n::to_string(text), std::runtime_error);
}

} // namespace
