#include "host/strings/StringLibrary.hpp"

#include "host/except/Exception.hpp"
#include "host/except/MessageCatalogue.hpp"

#include <string>

namespace Orrery::String {

namespace {

using foundation::core::except::MessageID;
using foundation::core::except::UserException;

[[maybe_unused]] const bool textsRegistered = [] {
    using foundation::core::except::registerMessageText;
    registerMessageText("TESSEL:string", "invalidArgument", "Invalid string array argument: {0}.");
    registerMessageText("TESSEL:string", "notAString", "Expected a string array, got an array of class '{0}'.");
    registerMessageText("TESSEL:string", "indexOutOfRange", "Index {0} is out of range for a string array of {1} elements.");
    return true;
}();

[[noreturn]] void invalidArgument(std::string what) {
    throw UserException(MessageID("TESSEL:string", "invalidArgument", {std::move(what)}));
}

const StringArray* asStringArray(const Orrery::lxe::LxeObject* object) noexcept {
    return dynamic_cast<const StringArray*>(object);
}

qx::detail::StringShape shapeOf(const Orrery::lxe::LxeObject* object) {
    // Objects of other libraries wrapped as strings read as a scalar, as the
    // native array would report them without this query.
    static constexpr std::size_t kScalar[2] = {1, 1};
    const StringArray* strings = asStringArray(object);
    if (strings == nullptr) return {2, kScalar, 1};
    const auto dims = strings->getDimensionsSpan();
    return {dims.size(), dims.data(), strings->getNumberOfElements()};
}

} // namespace

bool isString(const qxArray* a) noexcept { return a && qx::detail::storageOf(a) == qxStorage::Strings; }

StringArrayPtr make_String(std::size_t ndims, const std::size_t* dims) {
    if (dims == nullptr && ndims > 0) invalidArgument("null dimensions");
    StringArrayPtr object(new StringArray());
    object->resize({dims, ndims});
    return object;
}

OwnedQxArray createStringArray(StringArrayPtr object) {
    if (!object) invalidArgument("null string array object");
    // Installed on every wrap rather than once at load, so that whoever
    // replaced the query meanwhile (a test of the native arrays) cannot leave
    // our arrays reporting the native 1x1 shape.
    qx::detail::setStringShapeQuery(&shapeOf);
    return OwnedQxArray(qx::detail::wrapStringObject(std::move(object)));
}

OwnedQxArray createStringArray(std::size_t ndims, const std::size_t* dims) {
    return createStringArray(make_String(ndims, dims));
}

StringArray* getString(const qxArray* a) {
    if (a == nullptr) invalidArgument("null array");
    if (!isString(a))
        throw UserException(MessageID("TESSEL:string", "notAString", {std::string(qxGetClassName(a))}));
    // Only this library's objects are usable; another library's object in a
    // string array is as foreign as a numeric array.
    auto* strings = const_cast<StringArray*>(asStringArray(qx::detail::stringObject(a)));
    if (strings == nullptr) throw UserException(MessageID("TESSEL:string", "notAString", {std::string("string")}));
    return strings;
}

const std::u16string& getElement(const qxArray* a, std::size_t index) {
    const StringArray* strings = getString(a);
    if (index >= strings->getNumberOfElements())
        throw UserException(MessageID("TESSEL:string", "indexOutOfRange",
                                      {std::to_string(index), std::to_string(strings->getNumberOfElements())}));
    const StringElementPtr& element = (*strings)[index];
    if (!element)
        throw foundation::core::except::Exception<TESSEL::string::MissingNotSupported>(
            MessageID("TESSEL:string", "MissingNotSupported"));
    return element->value();
}

} // namespace Orrery::String
