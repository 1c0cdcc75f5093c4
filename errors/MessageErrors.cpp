// Message-ID exceptions and host warnings the library raises.
#include "errors/MessageErrors.hpp"

#include "host/qx/qxArray.hpp"

#include <stdexcept>

namespace foundation::extdata::matrix_data::errors {

using foundation::core::except::Exception;
using foundation::core::except::MessageID;

namespace {
// Error identifiers of thread-pool refusals. The first is also attached to the exception
// throwDisallowedClass raises, so isEscalated matches that refusal; the second is raised nowhere
// in this file and is only matched.
constexpr const char* DISALLOWED_CLASS_ID = "parallel:threadpool:DisallowedClass";
constexpr const char* DISALLOWED_BUILTIN_ID = "parallel:threadpool:DisallowedBuiltin";
} // namespace

void throwInvalidHandleObjectRef() {
    // Each throwing helper pairs an exception tag with a MessageID whose component and key spell
    // the same path as the tag, so callers can catch by type or compare the identifier; the list
    // in braces fills the message's holes in order.
    throw Exception<TESSEL::tessel_data_array::invalidHandleObjectRef>(
        MessageID("TESSEL:tessel_data_array", "invalidHandleObjectRef"));
}

void throwClassError(const std::string& className, const std::string& message) {
    throw Exception<TESSEL::tessel_data_array::classError>(
        MessageID("TESSEL:tessel_data_array", "classError", {className, message}));
}

void throwNoSuchProperty(const std::string& property, const std::string& className) {
    // Holes are filled property first, then class, in the same order as the parameters;
    // throwPropertyExists and throwEmptyPropertyValue follow this order too.
    throw Exception<TESSEL::loadsave::noSuchProperty>(
        MessageID("TESSEL:loadsave", "noSuchProperty", {property, className}));
}

void throwPropertyExists(const std::string& property, const std::string& className) {
    throw Exception<TESSEL::loadsave::propertyExists>(
        MessageID("TESSEL:loadsave", "propertyExists", {property, className}));
}

void throwInterruption() {
    throw Exception<TESSEL::loadsave::interruption>(MessageID("TESSEL:loadsave", "interruption"));
}

void throwDisallowedClass(const std::string& className) {
    // The thread-pool identifier passed second becomes the error identifier, while the message ID
    // stays in the ktasks component, so a caller comparing getErrorID() sees the thread-pool name.
    throw Exception<TESSEL::ktasks::constraints::DisallowedClass>(
        MessageID("TESSEL:ktasks:constraints", "DisallowedClass", {className}), DISALLOWED_CLASS_ID);
}

void throwEmptyPropertyValue(const std::string& property, const std::string& className) {
    throw Exception<TESSEL::tessel_data_array::emptyPropertyValue>(
        MessageID("TESSEL:tessel_data_array", "emptyPropertyValue", {property, className}));
}

void throwUnrelatedDefiningClass(const std::string& property, const std::string& definingClass,
                                 const std::string& className) {
    throw Exception<TESSEL::tessel_data_array::unrelatedDefiningClass>(
        MessageID("TESSEL:tessel_data_array", "unrelatedDefiningClass", {property, definingClass, className}));
}

void throwContentNoLongerValid(const std::string& className) {
    throw Exception<TESSEL::loadsave::contentNoLongerValid>(
        MessageID("TESSEL:loadsave", "contentNoLongerValid", {className}));
}

void throwSizeMismatch(std::size_t destination, std::size_t source) {
    // Sizes become decimal text: destination 3 and source 5 give the holes "3" and "5".
    throw Exception<TESSEL::tessel_data_array::sizeMismatch>(
        MessageID("TESSEL:tessel_data_array", "sizeMismatch", {std::to_string(destination), std::to_string(source)}));
}

void throwTooFewDimensions(std::size_t given) {
    throw Exception<TESSEL::tessel_data_array::tooFewDimensions>(
        MessageID("TESSEL:tessel_data_array", "tooFewDimensions", {std::to_string(given)}));
}

void throwEmptyHeterogeneousArray() {
    throw Exception<TESSEL::tessel_data_array::emptyHeterogeneousArray>(
        MessageID("TESSEL:tessel_data_array", "emptyHeterogeneousArray"));
}

void throwUnsetElement(std::size_t index) {
    throw Exception<TESSEL::tessel_data_array::unsetElement>(
        MessageID("TESSEL:tessel_data_array", "unsetElement", {std::to_string(index)}));
}

void throwBadSerializedHandleData(const std::string& given) {
    throw Exception<TESSEL::tessel_data_array::badSerializedHandleData>(
        MessageID("TESSEL:tessel_data_array", "badSerializedHandleData", {given}));
}

void throwObjectFunctionsNotAvailable(const std::string& action) {
    throw Exception<TESSEL::tessel_data_array::objectFunctionsNotAvailable>(
        MessageID("TESSEL:tessel_data_array", "objectFunctionsNotAvailable", {action}));
}

void throwMixedHandleRun(std::size_t index, bool elementSerialized) {
    // Holes are the index, then the element's kind, then the opposite kind for the first element:
    // index 4 with elementSerialized true gives {"4", "serialized", "live"}.
    const std::string serialized = "serialized";
    const std::string live = "live";
    throw Exception<TESSEL::tessel_data_array::mixedHandleRun>(MessageID(
        "TESSEL:tessel_data_array", "mixedHandleRun",
        {std::to_string(index), elementSerialized ? serialized : live, elementSerialized ? live : serialized}));
}

void throwSharedNativeArray(const std::string& operation, std::int64_t owners) {
    // The operation name passes through unchanged as the first hole, and the owner count follows
    // as decimal text.
    throw Exception<TESSEL::tessel_data_array::sharedNativeArray>(
        MessageID("TESSEL:tessel_data_array", "sharedNativeArray", {operation, std::to_string(owners)}));
}

void throwEngineShutDown(const std::string& engine) {
    throw Exception<TESSEL::tessel_data_array::engineShutDown>(
        MessageID("TESSEL:tessel_data_array", "engineShutDown", {engine}));
}

void warnClassError(const std::string& className, const std::string& message) {
    // Unlike throwClassError, this uses the TESSEL:load component and raises nothing itself, so
    // the load carries on after the warning.
    qxWarningMsgId(MessageID("TESSEL:load", "classError", {className, message}));
}

void warnNonStaticCustomizationMethod(const std::string& method, const std::string& className) {
    // Holes are the method name, then the class.
    qxWarningMsgId(MessageID("TESSEL:loadsave", "nonStaticObjectCustomizationMethod", {method, className}));
}

void warnTooManyOutputs() { qxWarningMsgId(MessageID("TESSEL:legacy_two_part", "TooManyOutputs")); }

// Filled when the library loads and only read afterwards.
static const std::set<std::string> escalatedIds{DISALLOWED_CLASS_ID, DISALLOWED_BUILTIN_ID};

// Hands out a reference to the file-level set rather than a copy; the set has static storage
// duration, so the reference stays usable for the life of the library.
const std::set<std::string>& escalatedErrorIdentifiers() { return escalatedIds; }

// std::set::count is 0 or 1 here, so a match on either name alone escalates the refusal.
bool isEscalated(const foundation::core::except::IUserException& error) {
    // The library's own DisallowedClass carries the thread-pool identifier
    // but a message ID of its own component, so both names are looked at.
    return escalatedIds.count(error.getErrorID()) > 0 || escalatedIds.count(error.getMessageID().id()) > 0;
}

} // namespace foundation::extdata::matrix_data::errors
