// String arrays across the service, in both directions (slots 6, 7, 32 to 38).
#include "strings/StringArrays.hpp"

#include "common/SoleOwner.hpp"
#include "errors/Exceptions.hpp"
#include "host/except/Exception.hpp"
#include "host/strings/StringLibrary.hpp"
#include "strings/StringArrayInstance.hpp"

#include <utility>

namespace foundation::extdata::matrix_data::strings {

namespace td = foundation::tesseldata;
using Orrery::String::StringArray;
using Orrery::String::StringArrayPtr;
using Orrery::String::StringElement;
using Orrery::String::StringElementPtr;

namespace {

// How many elements ahead a copy out of a native string array asks for the
// text it will read; it asks for the element holding a text twice as far
// ahead.
constexpr std::size_t PrefetchDistance = 8;

StringArray& stringArrayAt(const qxArray* array, std::size_t index) {
    StringArray& strings = *Orrery::String::getString(array);
    if (index >= strings.getNumberOfElements()) throw td::EArrayIndexOutOfRange();
    return strings;
}

} // namespace

OwnedQxArray createQxArrayFromStringArray(td::Array strings, const std::vector<std::size_t>& dims) {
    const td::StringArray source(std::move(strings));
    StringArrayPtr object = Orrery::String::make_String(dims.size(), dims.data());
    // More values than the shape holds would be written past the object's
    // elements; fewer leave the rest missing.
    if (source.getNumberOfElements() > object->getNumberOfElements()) throw td::EArrayIndexOutOfRange();

    // The object starts with every element missing, so a missing value needs
    // no work and a present one only fills its slot. The elements are made
    // a hundred or so to an allocation, so that one that outlives the array
    // keeps little of it alive. Blocks are made as elements need them, so
    // sizing the batch by every element rather than the present ones costs
    // at most a part of the last block, and spares a pass over the values.
    // A throw releases the object with whatever it holds.
    Orrery::String::StringElementBatch batch(source.getNumberOfElements());
    StringElementPtr* slot = object->data();
    for (const td::TesselString& value : source) {
        if (value.has_value()) *slot = batch.make(*value);
        ++slot;
    }
    return Orrery::String::createStringArray(std::move(object));
}

OwnedQxArray createEmptyQxStringArray(const std::vector<std::size_t>& dims) {
    return Orrery::String::createStringArray(dims.size(), dims.data());
}

std::size_t getStringArrayNumberOfElements(const qxArray* array) {
    return Orrery::String::getString(array)->getNumberOfElements();
}

const std::size_t* getStringArrayDimensions(const qxArray* array) {
    return Orrery::String::getString(array)->getDimensionsSpan().data();
}

std::size_t getStringArrayNumberOfDimensions(const qxArray* array) {
    return Orrery::String::getString(array)->getDimensionsSpan().size();
}

void fillStringArrayWithEmptyStrings(qxArray* array) {
    requireSoleOwner(array, "fillStringArrayWithEmptyStrings");
    const std::size_t count = Orrery::String::getString(array)->getNumberOfElements();
    // Made before any is stored, so that running out of memory leaves the
    // array as it was.
    std::vector<StringElementPtr> fresh;
    fresh.reserve(count);
    for (std::size_t i = 0; i < count; ++i) fresh.push_back(Orrery::String::makeStringElement(std::u16string()));
    // An object that other arrays share (a duplicate, a conversion handed
    // over) is copied first: they keep their strings.
    StringElementPtr* slot = Orrery::String::getWritableString(array)->data();
    for (StringElementPtr& element : fresh) *slot++ = std::move(element);
}

void setStringArrayElement(qxArray* array, std::size_t index, td::TesselString value) {
    requireSoleOwner(array, "setStringArrayElement");
    stringArrayAt(array, index);
    // As in slot 35: an object that other arrays share is copied first.
    StringArray& strings = *Orrery::String::getWritableString(array);
    // Another array may share the old element; only this array's reference
    // to it is dropped.
    if (!value.has_value())
        strings[index].reset();
    else
        strings[index] = Orrery::String::makeStringElement(std::move(value.value()));
}

const std::u16string* getStringArrayElement(qxArray* array, std::size_t index) {
    stringArrayAt(array, index);
    try {
        return &Orrery::String::getElement(array, index);
    } catch (const foundation::core::except::Exception<TESSEL::string::MissingNotSupported>&) {
        throw td::tessel::EStringIsMissing();
    }
}

void copyQxStringArrayToStringArray(td::StringArray& destination, const qxArray* source) {
    const StringArray& strings = *Orrery::String::getString(source);
    const std::size_t count = destination.getNumberOfElements();
    if (count > strings.getNumberOfElements()) throw td::EArrayIndexOutOfRange();
    if (count == 0) return;

    const StringElementPtr* from = strings.data();
    td::TesselString* to = destination.begin();
    for (std::size_t i = 0; i < count; ++i) {
        // Each text sits in a block of its own that its element points at:
        // asking for an element two distances ahead, and for the text of the
        // one a distance ahead (whose element has arrived by then), hides
        // both waits behind the copies before them.
        if (i + 2 * PrefetchDistance < count) __builtin_prefetch(from[i + 2 * PrefetchDistance].get());
        if (i + PrefetchDistance < count)
            if (const StringElement* ahead = from[i + PrefetchDistance].get())
                __builtin_prefetch(ahead->value().data());
        const StringElementPtr& element = from[i];
        if (!element) continue;
        // A destination that already holds text keeps its buffer.
        if (to[i].has_value())
            to[i].value() = element->value();
        else
            to[i].emplace(element->value());
    }
}

} // namespace foundation::extdata::matrix_data::strings
