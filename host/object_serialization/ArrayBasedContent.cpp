// Array-wise serialization content over copies of an array's value objects.
#include "host/object_serialization/ArrayBasedContent.hpp"

#include "host/except/Exception.hpp"
#include "host/kcos/om.hpp"
#include "host/object_serialization/Names.hpp"
#include "host/tesseldata/Factories.hpp"

#include <algorithm>

namespace object_serialization {

namespace td = foundation::tesseldata;
namespace except = foundation::core::except;
using kcos::internal::makeInterned;

ArrayBasedContent::ArrayBasedContent(const td::ValueObjectArray& values) : m_dims(values.getDimensions()) {
    try {
        // m_dims is already set from the member initializer even when this throws, so a classless
        // empty array keeps its dimensions.
        m_classInfo = values.getClassInfo();
    } catch (const td::TypeMismatchException&) {
        // An empty array built without a class has none to keep.
    }
    // The heterogeneity flag can only be read from this concrete implementation. For any other
    // implementation it stays false, and getValueObjectArray passes that value on.
    if (auto* impl = dynamic_cast<const td::ValueObjectArrayImpl*>(values.impl()))
        m_declaredHeterogeneous = impl->isDeclaredHeterogeneous();
    m_elements.reserve(values.getNumberOfElements());
    // Each element is cloned in the source's linear order, and getValueObjectArray later writes
    // them back by that same index.
    for (const td::ValueObject& element : values) m_elements.push_back(element.clone());
}

void ArrayBasedContent::checkElement(std::size_t element) const {
    // The error carries the bad index and the current count, which shrinks after removeElements.
    if (element >= m_elements.size())
        throw except::Exception<TESSEL::loadsave::elementIndexOutOfRange>(except::MessageID(
            "TESSEL:loadsave", "elementIndexOutOfRange", {std::to_string(element), std::to_string(m_elements.size())}));
}

void ArrayBasedContent::raiseNoSuchProperty(const std::string& name) const {
    throw except::Exception<TESSEL::loadsave::noSuchProperty>(
        except::MessageID("TESSEL:loadsave", "noSuchProperty",
                          {name, m_classInfo ? m_classInfo.getClassIdentifier().getClassName() : ""}));
}

void ArrayBasedContent::raisePropertyExists(const std::string& name) const {
    throw except::Exception<TESSEL::loadsave::propertyExists>(
        except::MessageID("TESSEL:loadsave", "propertyExists",
                          {name, m_classInfo ? m_classInfo.getClassIdentifier().getClassName() : ""}));
}

bool ArrayBasedContent::anyHolds(const std::string& name) const {
    const td::TesselPropertyIdentifier id(name);
    // True as soon as one element holds the name as a class-defined or dynamic property. An empty
    // array never holds anything.
    return std::any_of(m_elements.begin(), m_elements.end(),
                       [&](const td::ValueObject& e) { return e.hasProperty(id) || e.hasDynamicProperty(id); });
}

std::vector<std::string> ArrayBasedContent::getPropertyNames() const {
    std::vector<std::string> names;
    const auto note = [&](td::PropertyIterator it, td::PropertyIterator end) {
        for (; it != end; ++it) {
            std::string name = (*it).getIdentifier().toString();
            // A linear search keeps names in first-seen order and drops duplicates. Class-defined
            // names from all elements come first, so elements {a,b} and {b,c} with a dynamic d
            // give a, b, c, d.
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
        }
    };
    for (const td::ValueObject& e : m_elements) note(e.begin(), e.end());
    for (const td::ValueObject& e : m_elements) note(e.beginDynamic(), e.endDynamic());
    return names;
}

bool ArrayBasedContent::hasValue(std::size_t element, const std::string& name) const {
    checkElement(element);
    const td::TesselPropertyIdentifier id(name);
    return m_elements[element].hasProperty(id) || m_elements[element].hasDynamicProperty(id);
}

td::Array ArrayBasedContent::getValue(std::size_t element, const std::string& name) const {
    // hasValue checks the index first, so a bad index raises elementIndexOutOfRange rather than
    // noSuchProperty.
    if (!hasValue(element, name)) raiseNoSuchProperty(name);
    return m_elements[element].getProperty(td::TesselPropertyIdentifier(name));
}

void ArrayBasedContent::setValue(std::size_t element, const std::string& name, td::Array value) {
    // hasValue also validates the index. A value the element already holds is overwritten through
    // its reference instead of being added again.
    if (hasValue(element, name)) {
        m_elements[element].getPropertyReference(td::TesselPropertyIdentifier(name)) = std::move(value);
        return;
    }
    td::standalone::detail::addProperty(m_elements[element], td::TesselPropertyIdentifier(name), std::move(value));
}

void ArrayBasedContent::addValue(const std::string& name, const td::Array& value) {
    // With zero elements this adds nothing and raises nothing, because anyHolds is false and the
    // loop is empty.
    addValue(name, std::vector<td::Array>(m_elements.size(), value));
}

void ArrayBasedContent::addValue(const std::string& name, std::vector<td::Array> perElement) {
    // A length mismatch is reported as an out-of-range index, because the larger count is never
    // below the element count. For example, 3 elements with 2 values report index 3 against count
    // 3, and with 5 values they report index 5 against 3.
    if (perElement.size() != m_elements.size()) checkElement(std::max(perElement.size(), m_elements.size()));
    // The check runs before any element changes, so a duplicate name leaves every element as it
    // was.
    if (anyHolds(name)) raisePropertyExists(name);
    for (std::size_t i = 0; i < m_elements.size(); ++i)
        td::standalone::detail::addProperty(m_elements[i], td::TesselPropertyIdentifier(name),
                                            std::move(perElement[i]));
}

void ArrayBasedContent::rename(const std::string& oldName, const std::string& newName) {
    // An identical name returns at once, even when no element holds it.
    if (oldName == newName) return;
    if (!anyHolds(oldName)) raiseNoSuchProperty(oldName);
    if (anyHolds(newName)) raisePropertyExists(newName);
    const td::TesselPropertyIdentifier from(oldName), to(newName);
    for (td::ValueObject& e : m_elements)
        if (e.hasProperty(from) || e.hasDynamicProperty(from)) td::standalone::detail::renameProperty(e, from, to);
}

void ArrayBasedContent::remove(const std::string& name) {
    if (!anyHolds(name)) raiseNoSuchProperty(name);
    const td::TesselPropertyIdentifier id(name);
    for (td::ValueObject& e : m_elements)
        if (e.hasProperty(id) || e.hasDynamicProperty(id)) td::standalone::detail::removeProperty(e, id);
}

void ArrayBasedContent::removeElements(std::vector<std::size_t> indices) {
    // Every index is checked before anything is erased, so one bad index removes nothing.
    // Duplicates are dropped next, so each index is erased only once.
    for (std::size_t i : indices) checkElement(i);
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    // Erasing from the highest index down keeps the lower indices valid. For example, removing
    // {1,3} from five elements erases 3 and then 1, leaving the old elements 0, 2 and 4.
    for (auto it = indices.rbegin(); it != indices.rend(); ++it)
        m_elements.erase(m_elements.begin() + static_cast<std::ptrdiff_t>(*it));
}

td::TypedArray<td::ValueObject> ArrayBasedContent::getValueObjectArray() const {
    std::size_t count = 1;
    for (std::size_t extent : m_dims) count *= extent;
    td::ArrayDimensions dims = m_dims;
    // The original shape is kept only while its size still equals the element count. For example,
    // 4-by-1 after one drop gives 3-by-1, while 2-by-2 gives 1-by-3.
    if (count != m_elements.size()) {
        const bool column = m_dims.size() == 2 && m_dims[1] == 1 && m_dims[0] != 1;
        dims = column ? td::ArrayDimensions{m_elements.size(), 1} : td::ArrayDimensions{1, m_elements.size()};
    }
    td::ValueObjectArray result = td::ArrayFactory().createValueObjectArray(dims, m_classInfo);
    if (auto* impl = dynamic_cast<td::ValueObjectArrayImpl*>(result.impl()))
        impl->setHeterogeneous(m_declaredHeterogeneous);
    // Cloning again keeps this content independent of the returned array, so it can still be
    // edited.
    for (std::size_t i = 0; i < m_elements.size(); ++i) result.mutableElement(i) = m_elements[i].clone();
    return result;
}

ArrayBasedContent& arrayContentOf(const qxArray* content) {
    // The name is interned once per process, but the class is looked up on every call.
    static const kcos::COSInternedBase contentClassName = makeInterned(ARRAY_SERIALIZATION_CONTENT_CLASS_NAME);
    const kcos::COSClass* contentClass = kcos::COSClass::getClass(contentClassName);
    // Only an array with exactly one element, whose object wraps data of the array content class,
    // is accepted. Anything else, including null, falls through to the throw.
    if (content && omIsKCOS(content) && qxGetNumberOfElements(content) == 1) {
        const kcos::COSInterfacePtr element = omGetArrayElement(content, 0);
        if (const kcos::COSObject* obj = kcos::cosiToObject(element.get()))
            if (void* data = obj->getWrappedData(contentClass)) return *static_cast<ArrayBasedContent*>(data);
    }
    throw except::Exception<TESSEL::loadsave::notSerializationContent>(
        except::MessageID("TESSEL:loadsave", "notSerializationContent", {std::string("array")}));
}

} // namespace object_serialization
