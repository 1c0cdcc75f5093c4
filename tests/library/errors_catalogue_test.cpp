// Every exception the library raises: class, code and text, and the
// message-ID exceptions with their identifiers.
#include "errors/Exceptions.hpp"
#include "errors/MessageErrors.hpp"
#include "host/qx/qxArray.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace td = foundation::tesseldata;
namespace tdt = foundation::tesseldata::tessel;
namespace errors = foundation::extdata::matrix_data::errors;
using foundation::core::except::Exception;
using foundation::core::except::MessageID;

TEST(ErrorCatalogue, CodesAndTexts) {
    // Each row builds its exception lazily and gives the expected code and exact what() text, so
    // every constructor runs inside the loop.
    struct Row {
        std::function<std::unique_ptr<td::Exception>()> make;
        int code;
        std::string text;
    };
    // The shared prefix is followed by two different endings: code 27 reads "or classes" and code
    // 35 reads "or to classes".
    const std::string notCreated = "ObjectArray not created. Elements must belong to the same class, ";
    // Codes are not unique: 22 and 40 each appear twice, and UnSuppportedOperationException
    // appears from two namespaces, once with code 22 and a trailing period and once with code 44
    // and none.
    const Row rows[] = {
        {[] { return std::make_unique<td::EArrayIndexOutOfRange>(); }, 1, "Array index is out of range."},
        {[] { return std::make_unique<td::NotEnoughIndicesProvidedException>(); }, 5, "Not enough indices provided."},
        {[] { return std::make_unique<td::UnSuppportedOperationException>("op"); }, 22,
         "\"op\" not supported in TESSEL implementation."},
        {[] { return std::make_unique<tdt::UDDNotSupported>("legacy.Class"); }, 22,
         "Invalid HandleObjectRef - UDD is not supported."},
        {[] { return std::make_unique<tdt::EKCOSClassNotHeterogeneous>(); }, 27,
         notCreated + "or classes that are part of a heterogeneous hierarchy."},
        {[] { return std::make_unique<tdt::CouldNotCallConstructorException>("C"); }, 33,
         "Failed to execute class constructor for C."},
        {[] { return std::make_unique<tdt::EInvalidHetClass>(); }, 35,
         notCreated + "or to classes that are part of a heterogeneous hierarchy."},
        {[] { return std::make_unique<tdt::InvalidHandleObjectRefTypeException>(); }, 36,
         "Inconsistent HandleObjectRef - Invalid object type"},
        {[] { return std::make_unique<tdt::EInvalidKCOSClassName>(); }, 37, "Requested class was not found."},
        {[] { return std::make_unique<tdt::EInvalidKCOSClassName>("pkg.C"); }, 37, "Class pkg.C not found."},
        {[] { return std::make_unique<tdt::EInfiniteRecursionInSerializationOfClass>("C"); }, 38,
         "Recursion limit exceeded when serializing instance of class 'C'. This is because the class definition "
         "contains an error."},
        {[] { return std::make_unique<tdt::EInvalidKCOSPropInfo>(); }, 39, "kcos::cosiToProp failed"},
        {[] { return std::make_unique<tdt::EInvalidKCOSProperty>(); }, 40,
         "Property not found in the object COSInterface"},
        {[] { return std::make_unique<tdt::ENullQxArrayFromPropValue>(); }, 40,
         "Conversion from KCOS property to qxArray returned nullptr"},
        {[] { return std::make_unique<tdt::ECustomSaveReturnedBadQxArray>(); }, 41,
         "Failed to convert customSave output to qxArray"},
        {[] { return std::make_unique<tdt::EInvalidEnumerationName>(); }, 42, "Invalid enumeration"},
        {[] { return std::make_unique<tdt::EStringIsMissing>(); }, 43, "Missing string encountered"},
        {[] { return std::make_unique<tdt::UnSuppportedOperationException>("op"); }, 44,
         "\"op\" not supported in TESSEL implementation"},
        {[] { return std::make_unique<tdt::CustomizationUserException>("my:id", "went wrong"); }, 45, "went wrong"},
        {[] { return std::make_unique<tdt::JavaNotSupportedException>(); }, 46, "Java not supported."},
    };
    for (const Row& row : rows) {
        std::unique_ptr<td::Exception> e = row.make();
        // The expected text labels any failure, so a failing row can be found among rows that
        // share a code.
        SCOPED_TRACE(row.text);
        EXPECT_EQ(e->exceptionCode(), row.code);
        EXPECT_EQ(std::string(e->what()), row.text);
        // Copies keep code and text.
        if (auto* built = dynamic_cast<tdt::EInvalidKCOSClassName*>(e.get())) {
            tdt::EInvalidKCOSClassName copy(*built);
            EXPECT_STREQ(copy.what(), built->what());
        }
    }
    // The identifier is held apart from the message text, which the table row checks as "went
    // wrong".
    EXPECT_EQ(tdt::CustomizationUserException("my:id", "m").identifier(), "my:id");
}

TEST(ErrorCatalogue, MessageIdExceptionsCarryTheirMessage) {
    // Each row gives the MessageID's component and key, the full error ID, and the string
    // arguments in order.
    struct Row {
        std::function<void()> raise;
        std::string component, key, errorId;
        std::vector<std::string> args;
    };
    // The last row's error ID does not join its component and key: its component is
    // TESSEL:ktasks:constraints, but its ID starts with parallel:threadpool.
    const Row rows[] = {
        {[] { errors::throwNoSuchProperty("p", "C"); },
         "TESSEL:loadsave",
         "noSuchProperty",
         "TESSEL:loadsave:noSuchProperty",
         {"p", "C"}},
        {[] { errors::throwPropertyExists("p", "C"); },
         "TESSEL:loadsave",
         "propertyExists",
         "TESSEL:loadsave:propertyExists",
         {"p", "C"}},
        {[] { errors::throwClassError("C", "bad"); },
         "TESSEL:tessel_data_array",
         "classError",
         "TESSEL:tessel_data_array:classError",
         {"C", "bad"}},
        {[] { errors::throwInterruption(); }, "TESSEL:loadsave", "interruption", "TESSEL:loadsave:interruption", {}},
        {[] { errors::throwInvalidHandleObjectRef(); },
         "TESSEL:tessel_data_array",
         "invalidHandleObjectRef",
         "TESSEL:tessel_data_array:invalidHandleObjectRef",
         {}},
        {[] { errors::throwEngineShutDown("KVM:1"); },
         "TESSEL:tessel_data_array",
         "engineShutDown",
         "TESSEL:tessel_data_array:engineShutDown",
         {"KVM:1"}},
        {[] { errors::throwDisallowedClass("C"); },
         "TESSEL:ktasks:constraints",
         "DisallowedClass",
         "parallel:threadpool:DisallowedClass",
         {"C"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        try {
            row.raise();
            // This is reached only if raise() returns; an exception of any type other than
            // IMsgIDException leaves the loop and fails the test.
            ADD_FAILURE() << "nothing raised";
        } catch (const foundation::core::except::IMsgIDException& e) {
            const MessageID& id = e.getMessageID();
            EXPECT_EQ(id.component(), row.component);
            EXPECT_EQ(id.key(), row.key);
            ASSERT_EQ(id.arguments().size(), row.args.size());
            for (std::size_t i = 0; i < row.args.size(); ++i)
                EXPECT_EQ(std::get<std::string>(id.arguments()[i]), row.args[i]);
            EXPECT_EQ(e.getErrorID(), row.errorId);
            EXPECT_FALSE(std::string(e.what()).empty());
            // A clone rethrows as the same exception, message included.
            std::unique_ptr<foundation::core::except::IException> clone = e.clone();
            try {
                clone->rethrow();
            } catch (const foundation::core::except::IMsgIDException& again) {
                EXPECT_EQ(again.getMessageID(), id);
                EXPECT_EQ(again.getErrorID(), row.errorId);
            }
        }
    }
}

TEST(ErrorCatalogue, NonConcurrentLibraryBecomesDisallowedClass) {
    // The lambda raises NonConcurrentLibrary with the library name lib as its argument.
    const auto refuse = []() -> int {
        throw Exception<TESSEL::ktasks::constraints::NonConcurrentLibrary>(
            MessageID("TESSEL:ktasks:constraints", "NonConcurrentLibrary", {std::string("lib")}));
    };
    try {
        // The guard turns that into DisallowedClass, whose argument is the class name pkg.C and
        // not the library name.
        errors::guardNonConcurrent("pkg.C", refuse);
        FAIL();
    } catch (const Exception<TESSEL::ktasks::constraints::DisallowedClass>& e) {
        EXPECT_EQ(e.getErrorID(), "parallel:threadpool:DisallowedClass");
        EXPECT_EQ(std::get<std::string>(e.getMessageID().arguments().at(0)), "pkg.C");
    }
    // When the wrapped call succeeds, its return value passes through unchanged.
    EXPECT_EQ(errors::guardNonConcurrent("pkg.C", [] { return 7; }), 7);
    // Other failures pass unchanged.
    EXPECT_THROW(errors::guardNonConcurrent("pkg.C", []() -> int { throw std::out_of_range("x"); }), std::out_of_range);
}

TEST(ErrorCatalogue, EscalatedIdentifiersAndWarnings) {
    // The escalated set holds exactly these two identifiers, both under parallel:threadpool.
    EXPECT_EQ(errors::escalatedErrorIdentifiers(),
              (std::set<std::string>{"parallel:threadpool:DisallowedBuiltin", "parallel:threadpool:DisallowedClass"}));
    // Recorded warnings are cleared first, so the two counted below come only from these calls, in
    // the order made.
    qx::clearRecordedWarnings();
    errors::warnNonStaticCustomizationMethod("m", "C");
    errors::warnTooManyOutputs();
    const auto warnings = qx::recordedWarnings();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].id(), "TESSEL:loadsave:nonStaticObjectCustomizationMethod");
    EXPECT_EQ(warnings[1].id(), "TESSEL:legacy_two_part:TooManyOutputs");
}
