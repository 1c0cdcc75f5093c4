#include "errors/MessageErrors.hpp"

#include "host/qx/qxArray.hpp"

#include <stdexcept>

namespace foundation::extdata::matrix_data::errors {

namespace {
constexpr const char* DISALLOWED_CLASS_ID = "parallel:threadpool:DisallowedClass";
}

void throwInvalidHandleObjectRef() {
    throw Exception<TESSEL::tessel_data_array::invalidHandleObjectRef>(
        MessageID("TESSEL:tessel_data_array", "invalidHandleObjectRef"));
}

void throwClassError(const std::string& className, const std::string& message) {
    throw Exception<TESSEL::tessel_data_array::classError>(
        MessageID("TESSEL:tessel_data_array", "classError", {className, message}));
}

void throwNoSuchProperty(const std::string& property, const std::string& className) {
    throw Exception<TESSEL::loadsave::noSuchProperty>(MessageID("TESSEL:loadsave", "noSuchProperty", {property, className}));
}

void throwPropertyExists(const std::string& property, const std::string& className) {
    throw Exception<TESSEL::loadsave::propertyExists>(MessageID("TESSEL:loadsave", "propertyExists", {property, className}));
}

void throwInterruption() {
    throw Exception<TESSEL::loadsave::interruption>(MessageID("TESSEL:loadsave", "interruption"));
}

void throwDisallowedClass(const std::string& className) {
    throw Exception<TESSEL::ktasks::constraints::DisallowedClass>(
        MessageID("TESSEL:ktasks:constraints", "DisallowedClass", {className}), DISALLOWED_CLASS_ID);
}

void throwContentNoLongerValid(const std::string& className) {
    throw Exception<TESSEL::loadsave::contentNoLongerValid>(
        MessageID("TESSEL:loadsave", "contentNoLongerValid", {className}));
}

void throwSizeMismatch(std::size_t destination, std::size_t source) {
    throw Exception<TESSEL::tessel_data_array::sizeMismatch>(MessageID(
        "TESSEL:tessel_data_array", "sizeMismatch", {std::to_string(destination), std::to_string(source)}));
}

void throwTooFewDimensions(std::size_t given) {
    throw Exception<TESSEL::tessel_data_array::tooFewDimensions>(
        MessageID("TESSEL:tessel_data_array", "tooFewDimensions", {std::to_string(given)}));
}

void throwEmptyHeterogeneousArray() {
    throw Exception<TESSEL::tessel_data_array::emptyHeterogeneousArray>(
        MessageID("TESSEL:tessel_data_array", "emptyHeterogeneousArray"));
}

void warnClassError(const std::string& className, const std::string& message) {
    qxWarningMsgId(MessageID("TESSEL:load", "classError", {className, message}));
}

void warnNonStaticCustomizationMethod(const std::string& method, const std::string& className) {
    qxWarningMsgId(MessageID("TESSEL:loadsave", "nonStaticObjectCustomizationMethod", {method, className}));
}

void warnTooManyOutputs() { qxWarningMsgId(MessageID("TESSEL:legacy_two_part", "TooManyOutputs")); }

// Filled when the library loads and only read afterwards.
static const std::set<std::string> escalatedIds{DISALLOWED_CLASS_ID, "parallel:threadpool:DisallowedBuiltin"};

const std::set<std::string>& escalatedErrorIdentifiers() { return escalatedIds; }

void throwNotImplemented(const char* operation) {
    throw std::logic_error(std::string(operation) + " is not implemented in this build");
}

} // namespace foundation::extdata::matrix_data::errors
