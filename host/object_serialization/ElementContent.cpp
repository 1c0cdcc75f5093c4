// The element content class's objects: a serialization object and, while
// saving, the object it stands for.
#include "host/object_serialization/ElementContent.hpp"

#include "host/except/Exception.hpp"
#include "host/kcos/om.hpp"
#include "host/object_serialization/Names.hpp"

namespace object_serialization {

using kcos::internal::makeInterned;

namespace {

const kcos::COSInternedBase& contentClassName() {
    // A function-local static is interned once, on first use, by whichever of wrap or dataOf runs
    // first.
    static const kcos::COSInternedBase name = makeInterned(ELEMENT_SERIALIZATION_CONTENT_CLASS_NAME);
    return name;
}

// An object of the content class wraps the serialization object itself.
kcos::COSInterfacePtr wrap(std::shared_ptr<SerializationObject> content) {
    // A null serialization object is refused with the same error that dataOf raises, so wrap never
    // makes a content object around nothing.
    if (!content)
        throw foundation::core::except::Exception<TESSEL::loadsave::notSerializationContent>(
            foundation::core::except::MessageID("TESSEL:loadsave", "notSerializationContent",
                                                {std::string("element")}));
    // Ownership is shared with the content object, so the serialization object stays alive while
    // either of them holds it.
    return omWrapData(contentClassName(), std::shared_ptr<void>(std::move(content)));
}

SerializationObject& dataOf(const qxArray* content) {
    const kcos::COSClass* contentClass = kcos::COSClass::getClass(contentClassName());
    // The argument must be an array of exactly one element whose object wraps data of the element
    // content class. Otherwise control falls through to the throw.
    if (content && omIsKCOS(content) && qxGetNumberOfElements(content) == 1) {
        const kcos::COSInterfacePtr element = omGetArrayElement(content, 0);
        if (const kcos::COSObject* obj = kcos::cosiToObject(element.get()))
            if (void* data = obj->getWrappedData(contentClass)) return *static_cast<SerializationObject*>(data);
    }
    throw foundation::core::except::Exception<TESSEL::loadsave::notSerializationContent>(
        foundation::core::except::MessageID("TESSEL:loadsave", "notSerializationContent", {std::string("element")}));
}

} // namespace

namespace detail {
kcos::COSInterfacePtr createSerializationContent(kcos::COSInterfacePtr object,
                                                 std::shared_ptr<SerializationObject> content) {
    // The saved object is attached before wrapping. A null content skips this step and then fails
    // in wrap.
    if (content) content->m_savedObject = std::move(object);
    return wrap(std::move(content));
}
kcos::COSInterfacePtr createSerializationContent(std::shared_ptr<SerializationObject> content) {
    return wrap(std::move(content));
}
} // namespace detail

SerializationObject& elementContentOf(const qxArray* content) { return dataOf(content); }

// This goes through the same check as elementContentOf, so a non-content argument throws instead
// of returning empty.
kcos::COSInterfacePtr savedObjectOf(const qxArray* content) { return dataOf(content).m_savedObject; }

} // namespace object_serialization
