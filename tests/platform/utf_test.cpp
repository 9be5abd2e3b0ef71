// UTF-16 <-> UTF-8 conversion, malformed input, bounded copies; shared object names.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/SharedNames.h"
#include "platform/Utf.h"

namespace {

using namespace vontrix::platform;

TEST(Utf, RoundTripsKeepEveryCharacter) {
    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"abc/def.mxf", u"abc/def.mxf"},
        {"Grüße, Ärger, Öl", u"Grüße, Ärger, Öl"},
        {"漢字とカタカナ", u"漢字とカタカナ"},
        {"\xF0\x9F\x8E\xAC clip \xF0\x9D\x84\x9E", u"\U0001F3AC clip \U0001D11E"},
    };
    for (const auto& c : cases) {
        // The last case lies beyond U+FFFF: U+1F3AC is four bytes in UTF-8 but a surrogate pair in
        // UTF-16, so the two halves must be split and joined correctly.
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(Utf, MalformedInputBecomesReplacementCharacters) {
    const struct {
        std::string utf8;
        std::u16string utf16;
    } narrow[] = {
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
        {"\xC3", u"\uFFFD"},                      // cut sequence
        {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
    };
    // Each byte that cannot belong to a valid sequence gets its own U+FFFD: ED A0 80 gives three,
    // while a lone C3 gives one.
    for (const auto& c : narrow) EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16);
    // The high surrogate has no partner, so it alone is replaced by EF BF BD and the following b
    // survives.
    EXPECT_EQ(utf16ToUtf8(std::u16string{u'a', char16_t(0xD800), u'b'}),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf16ToUtf8(std::u16string{char16_t(0xDC00)}), "\xEF\xBF\xBD");
}

TEST(Utf, BoundedCopyNeverSplitsASurrogatePair) {
    char16_t buffer[4];
    // Four units hold three characters and the terminator. A third unit here would be half of the
    // emoji's pair, so the copy stops at 2.
    EXPECT_EQ(u16Copy(buffer, 4, u"ab\U0001F600"), 2u);
    EXPECT_EQ(std::u16string(buffer), u"ab");
    EXPECT_EQ(u16Copy(buffer, 4, u"abc"), 3u);
    EXPECT_EQ(u16Copy(buffer, 4, u"abcdef"), 3u);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    // The limit wins over the terminator: the buffer holds three characters, but only two may be
    // counted.
    EXPECT_EQ(u16Length(buffer, 2), 2u);
}

TEST(SharedNames, NamespaceSeparatesInstallationsAndIsOnePathComponent) {
    // Copied into a string at once, because setenv below may invalidate the pointer getenv
    // returned.
    const std::string saved =
        std::getenv("VONTRIX_SHM_NAMESPACE") ? std::getenv("VONTRIX_SHM_NAMESPACE") : "";
    setenv("VONTRIX_SHM_NAMESPACE", "site/a b", 1);
    // A shared-memory name may hold just its leading slash, so the slash and the space inside the
    // namespace become underscores.
    EXPECT_EQ(sharedObjectName("table"), "/vontrix.site_a_b.table");
    unsetenv("VONTRIX_SHM_NAMESPACE");
    EXPECT_EQ(sharedObjectName("table"), "/vontrix.table");
    setenv("VONTRIX_SHM_NAMESPACE", saved.c_str(), 1);
}

}  // namespace
