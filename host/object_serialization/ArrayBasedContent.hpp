// Array-wise serialization content: the value objects of a whole array, as
// array customization methods read and edit them before the array is saved
// or rebuilt.
#pragma once

#include "host/tesseldata/Object.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace object_serialization {

class ArrayBasedContent {
public:
    // Works on copies: the array it was made from does not change.
    explicit ArrayBasedContent(const foundation::tesseldata::ValueObjectArray& values);

    std::size_t getNumberOfElements() const noexcept { return m_elements.size(); }
    // Names of the properties (class-defined, then dynamic) that any element
    // holds, in the order they are first met.
    std::vector<std::string> getPropertyNames() const;
    bool hasValue(std::size_t element, const std::string& name) const;
    foundation::tesseldata::Array getValue(std::size_t element, const std::string& name) const;
    // Replaces the element's value, or adds it as a class-defined property.
    void setValue(std::size_t element, const std::string& name, foundation::tesseldata::Array value);
    // Adds a class-defined property to every element: the same value, or one
    // value per element.
    void addValue(const std::string& name, const foundation::tesseldata::Array& value);
    void addValue(const std::string& name, std::vector<foundation::tesseldata::Array> perElement);
    // In every element that holds the name.
    void rename(const std::string& oldName, const std::string& newName);
    void remove(const std::string& name);
    // Drops the elements at these indices; the others keep their order.
    void removeElements(std::vector<std::size_t> indices);

    // The edited array: the original's class and dimensions while no element
    // was dropped, otherwise a row (a column stays a column).
    foundation::tesseldata::TypedArray<foundation::tesseldata::ValueObject> getValueObjectArray() const;

private:
    void checkElement(std::size_t element) const;
    bool anyHolds(const std::string& name) const;
    [[noreturn]] void raiseNoSuchProperty(const std::string& name) const;
    [[noreturn]] void raisePropertyExists(const std::string& name) const;

    std::vector<foundation::tesseldata::ValueObject> m_elements;
    foundation::tesseldata::ArrayDimensions m_dims;
    foundation::tesseldata::ClassInfo m_classInfo;
    bool m_declaredHeterogeneous = false;
};

// The content behind an argument of an array customization method (a 1-by-1
// array of the array content class); "TESSEL:loadsave:notSerializationContent"
// for anything else.
ArrayBasedContent& arrayContentOf(const qxArray* content);

} // namespace object_serialization
