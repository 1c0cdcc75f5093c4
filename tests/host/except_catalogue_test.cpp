// The host's message catalogue and message-ID exceptions.
#include "host/except/Exception.hpp"
#include "host/except/MessageCatalogue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace foundation::core::except;

namespace {

// One row of the catalogue check: component and key together form the message ID, and arguments is
// how many values its throwers pass. The test expects holes {0} up to {arguments-1} in the text
// and no hole numbered arguments.
struct CatalogueEntry {
    const char* component;
    const char* key;
    int arguments;
};

// Every message ID the bridge and the host components raise or warn with,
// and how many arguments their throwers pass.
const CatalogueEntry SHIPPED_IDS[] = {
    {"TESSEL:string", "MissingNotSupported", 0},
    {"TESSEL:tessel_data_array", "invalidHandleObjectRef", 0},
    {"TESSEL:tessel_data_array", "classError", 2},
    {"TESSEL:loadsave", "noSuchProperty", 2},
    {"TESSEL:loadsave", "propertyExists", 2},
    {"TESSEL:loadsave", "interruption", 0},
    {"TESSEL:ktasks:constraints", "DisallowedClass", 1},
    {"TESSEL:ktasks:constraints", "NonConcurrentLibrary", 1},
    {"TESSEL:load", "classError", 2},
    {"TESSEL:loadsave", "nonStaticObjectCustomizationMethod", 2},
    {"TESSEL:legacy_two_part", "TooManyOutputs", 0},
    {"TESSEL:kcos", "undefinedClass", 1},
    {"TESSEL:kcos", "classExists", 1},
    {"TESSEL:kcos", "indexOutOfRange", 2},
    {"TESSEL:kcos", "incompatibleType", 2},
    {"TESSEL:kcos", "noSuchProperty", 2},
    {"TESSEL:kcos", "noAccess", 2},
    {"TESSEL:kcos", "noSuchPackage", 1},
    {"TESSEL:kcos", "noSuchMember", 2},
    {"TESSEL:kcos", "notHeterogeneous", 1},
    {"TESSEL:kcos", "invalidArgument", 1},
    {"TESSEL:qx", "invalidArgument", 1},
    {"TESSEL:qx", "notSerializable", 1},
    {"TESSEL:qx", "fieldNotFound", 1},
};

// Each shipped ID is checked twice: first the raw text, then the text formatted with one marker
// per argument. The formatted text must leave no '{' behind and must place the markers in argument
// order. For example, a classError row with 2 arguments needs {0} and {1}, must lack {2}, and its
// formatted text must show ARG0# no later than ARG1#.
TEST(MessageCatalogue, ShipsATextWithOneHolePerArgument) {
    for (const auto& entry : SHIPPED_IDS) {
        // Every failure inside this iteration is tagged with component:key, so a broken row can be
        // told apart from the others.
        SCOPED_TRACE(std::string(entry.component) + ":" + entry.key);
        const std::string text = lookupMessageText(entry.component, entry.key);
        // ASSERT ends this row's checks at once, because an empty text would make every hole check
        // below fail for the same reason.
        ASSERT_FALSE(text.empty());
        std::vector<MessageArgument> args;
        for (int i = 0; i < entry.arguments; ++i) {
            EXPECT_NE(text.find("{" + std::to_string(i) + "}"), std::string::npos);
            // The trailing '#' keeps one marker from matching inside a longer one, such as ARG1
            // inside ARG10.
            args.emplace_back("ARG" + std::to_string(i) + "#");
        }
        // A hole numbered one past the last argument would be left unfilled when the throwers
        // format the message.
        EXPECT_EQ(text.find("{" + std::to_string(entry.arguments) + "}"), std::string::npos);

        const std::string formatted = MessageID(entry.component, entry.key, args).text();
        EXPECT_EQ(formatted.find('{'), std::string::npos) << formatted;
        std::size_t previous = 0;
        for (int i = 0; i < entry.arguments; ++i) {
            const std::size_t at = formatted.find("ARG" + std::to_string(i) + "#");
            ASSERT_NE(at, std::string::npos) << formatted;
            // previous starts at 0 and moves to each found marker, so ARG1# found before ARG0#
            // fails this check.
            EXPECT_GE(at, previous) << "arguments appear out of order in " << formatted;
            previous = at;
        }
    }
}

TEST(MessageCatalogue, FillsHolesWithNarrowAndUtf16Arguments) {
    // The template repeats {0}, places {1} before {0}, and includes holes that must stay literal:
    // {2} when only two arguments are given, {x}, {} and a lone '{'. The expected text shows the
    // narrow argument inserted as given and the UTF-16 argument converted to UTF-8. In that
    // conversion the surrogate pair becomes a single four-byte sequence.
    registerMessageText("test:catalogue", "holes", "{1} after {0}, {0} again; {2} {x} {} {");
    const MessageID id("test:catalogue", "holes",
                       {std::string("narrow"), std::u16string(u"wide \u00E9 ") + char16_t(0xD834) + char16_t(0xDD1E)});
    EXPECT_EQ(id.text(), "wide \xC3\xA9 \xF0\x9D\x84\x9E after narrow, narrow again; {2} {x} {} {");
}

TEST(MessageCatalogue, MalformedUtf16ArgumentDoesNotStopTheMessage) {
    registerMessageText("test:catalogue", "one", "[{0}]");
    // A high surrogate with no low surrogate after it sits between 'a' and 'b'. The expected text
    // replaces it with a fixed three-byte sequence and keeps both neighbours, so formatting
    // carries on where i18n::to_string raises.
    const MessageID id("test:catalogue", "one", {std::u16string{u'a', char16_t(0xD800), u'b'}});
    // The literal is split in two because a hex escape takes every hex digit that follows it, so
    // writing the 'b' in the same literal would join it to the escape.
    EXPECT_EQ(id.text(), "[a\xEF\xBF\xBD"
                         "b]");
}

TEST(MessageCatalogue, UnknownMessageNamesItsIdAndArguments) {
    // With no text registered, the message is the full ID followed by the arguments in
    // parentheses, separated by a comma and a space, with UTF-16 arguments converted. With no
    // arguments the parentheses are left out.
    EXPECT_EQ(MessageID("TESSEL:x", "y", {std::string("a"), std::u16string(u"b")}).text(), "TESSEL:x:y (a, b)");
    EXPECT_EQ(MessageID("TESSEL:x", "y").text(), "TESSEL:x:y");
    // A missing entry is reported as an empty string, not as an error.
    EXPECT_EQ(lookupMessageText("TESSEL:x", "y"), "");
}

TEST(MessageCatalogue, RegisteringReplacesAndIsSafeAcrossThreads) {
    registerMessageText("test:catalogue", "replace", "first {0}");
    // A second registration of the same key overwrites the first text; the next formatting uses
    // it.
    registerMessageText("test:catalogue", "replace", "second {0}");
    EXPECT_EQ(MessageID("test:catalogue", "replace", {std::string("x")}).text(), "second x");

    // mismatch is atomic because all four threads may write it, and it is only read after every
    // join.
    std::atomic<bool> mismatch{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &mismatch] {
            for (int i = 0; i < 200; ++i) {
                const std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
                // Each key is registered with itself as its text, so the read back can be compared
                // directly with the key.
                registerMessageText("test:threads", key, key);
                if (lookupMessageText("test:threads", key) != key) mismatch = true;
                // Reading a shipped ID while other threads register must always find its text.
                if (lookupMessageText("TESSEL:qx", "fieldNotFound").empty()) mismatch = true;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(mismatch);
}

// Without an explicit error ID, get_error_id joins component and key with a colon. An explicit one
// is returned unchanged.
TEST(MessageIdException, ErrorIdIsExplicitOrComponentAndKey) {
    EXPECT_EQ(IMsgIDException::get_error_id(MessageID("TESSEL:loadsave", "interruption")),
              "TESSEL:loadsave:interruption");
    EXPECT_EQ(IMsgIDException::get_error_id(MessageID("TESSEL:loadsave", "interruption"), "my:id"), "my:id");

    // The second constructor argument becomes the error ID. getMessageID still gives the catalogue
    // ID, and what() carries the formatted text that contains the argument.
    const Exception<TESSEL::ktasks::constraints::DisallowedClass> e(
        MessageID("TESSEL:ktasks:constraints", "DisallowedClass", {std::string("pkg.Widget")}),
        "parallel:threadpool:DisallowedClass");
    EXPECT_EQ(e.getErrorID(), "parallel:threadpool:DisallowedClass");
    EXPECT_EQ(e.getMessageID().id(), "TESSEL:ktasks:constraints:DisallowedClass");
    EXPECT_NE(std::string(e.what()).find("pkg.Widget"), std::string::npos);
}

TEST(MessageIdException, CloneAndRethrowKeepTheWholeException) {
    using Thrown = Exception<TESSEL::loadsave::noSuchProperty>;
    const MessageID id("TESSEL:loadsave", "noSuchProperty", {std::string("Speed"), std::u16string(u"Car")});
    // The clone lives in copy, outside the catch, so it outlasts the thrown object.
    std::unique_ptr<IException> copy;
    try {
        throw Thrown(id);
    } catch (const IException& e) {
        // The clone is taken while the original is still caught, through the IException base only.
        copy = e.clone();
    }
    ASSERT_TRUE(copy);

    try {
        // rethrow must throw and never return; reaching FAIL means it returned.
        copy->rethrow();
        FAIL() << "rethrow returned";
    } catch (const Thrown& e) {
        // The rethrown object keeps the message ID, the error ID derived from it and the same
        // formatted text as what().
        EXPECT_EQ(e.getMessageID(), id);
        EXPECT_EQ(e.getErrorID(), "TESSEL:loadsave:noSuchProperty");
        EXPECT_STREQ(e.what(), id.text().c_str());
        EXPECT_NE(std::string(e.what()).find("Speed"), std::string::npos);
    }

    // The same object also travels as a Boost exception and as std::exception.
    EXPECT_THROW(copy->rethrow(), boost::exception);
    // The same clone is rethrown again here, so rethrow can be called repeatedly on one clone.
    EXPECT_THROW(copy->rethrow(), std::exception);
    // Tags keep otherwise identical exceptions apart.
    EXPECT_THROW(
        {
            try {
                // A handler for the propertyExists tag must not take this exception; EXPECT_THROW
                // then sees it escape as the noSuchProperty type.
                copy->rethrow();
            } catch (const Exception<TESSEL::loadsave::propertyExists>&) {
                FAIL() << "caught under another tag";
            }
        },
        Thrown);
}

} // namespace
