// Enumeration arrays: created from member names, read back as names, and
// single members read and written.
#include "enumerations/Enumerations.hpp"

#include "common/SoleOwner.hpp"
#include "conversions/ValuesToObjectArray.hpp"
#include "errors/Exceptions.hpp"
#include "errors/RuntimeErrors.hpp"
#include "host/kcos/om.hpp"
#include "objects/ClassNames.hpp"

#include <stdexcept>

namespace foundation::extdata::matrix_data::enumerations {

namespace td = foundation::tesseldata;

using kcos::internal::makeInterned;

namespace {

// Sets element i to the member named names[i]. Every name is checked to fit
// before the first is set, so the array never receives a write past its end.
void fillByNames(qxArray* array, const std::string& className, const std::vector<std::string>& names) {
    if (names.size() > qxGetNumberOfElements(array)) throw td::EArrayIndexOutOfRange();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const kcos::COSInternedBase member = makeInterned(names[i]);
        const kcos::COSClass* cls = kcos::COSClass::getClass(makeInterned(className));
        if (!cls || !cls->findEnumerationMember(member)) throw td::tessel::EInvalidEnumerationName();
        omSetEnumerationElement(array, i, member);
    }
}

OwnedQxArray createFilled(const std::string& className, const std::vector<std::size_t>& dims,
                          const std::vector<std::string>& names) {
    OwnedQxArray array = createObjectArrayForClass(className, dims);
    fillByNames(array.get(), className, names);
    return array;
}

const kcos::COSClass* requireClassOf(const qxArray* array) {
    const kcos::COSClass* cls = kcos::COSClass::getClass(omGetCOSClassID(array));
    if (!cls) throw td::tessel::EInvalidKCOSClassName();
    return cls;
}

} // namespace

OwnedQxArray createQxArrayFromEnumArray(td::Array enumArray) {
    const td::EnumArray members(std::move(enumArray));
    // Asked first: an array of no enumeration class is refused before any work.
    const td::TesselClassIdentifier& classId = members.getTesselClassIdentifier();
    std::vector<std::string> names;
    names.reserve(members.getNumberOfElements());
    for (const std::string& member : members) names.push_back(td::detail::castToString(member));
    return createFilled(toHostClassName(classId), members.getDimensions(), names);
}

OwnedQxArray createEnumQxArrayFromClassIdentifier(std::vector<std::size_t> dims,
                                                  const td::TesselClassIdentifier& classId,
                                                  std::vector<std::string> names) {
    return createFilled(toHostClassName(classId), dims, names);
}

OwnedQxArray createEnumQxArrayFromClassName(std::vector<std::size_t> dims, const std::string& className,
                                            std::vector<std::string> names) {
    return createFilled(className, dims, names);
}

bool isEnumerationArray(const qxArray* array) {
    const kcos::COSClass* cls = kcos::COSClass::getClass(omGetCOSClassID(array));
    return cls && cls->isEnumeration();
}

void setEnumerationElement(qxArray* array, std::size_t index, const char* member) {
    requireSoleOwner(array, "setEnumerationElement");
    const kcos::COSClass* cls = requireClassOf(array);
    if (index >= qxGetNumberOfElements(array)) throw td::EArrayIndexOutOfRange();
    const kcos::COSInternedBase name = makeInterned(member ? member : "");
    if (!cls->findEnumerationMember(name)) throw td::tessel::EInvalidEnumerationName();
    omSetEnumerationElement(array, index, name);
}

std::vector<std::string> getEnumerationNames(const std::vector<std::size_t>& dims, const qxArray* array) {
    // Extents whose count does not fit are refused as the arrays refuse them.
    const std::size_t count = td::numberOfElements(dims);
    if (count == 0) return {};
    // The dimensions decide how many elements are read; they must not read
    // past the array.
    if (count > qxGetNumberOfElements(array)) throw td::EArrayIndexOutOfRange();
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const kcos::COSInternedBase member = omGetEnumerationID(array, i);
        if (!member) throw td::tessel::EInvalidEnumerationName();
        names.push_back(member.str());
    }
    return names;
}

const char* getEnumerationElementName(const qxArray* array, std::size_t index) {
    const kcos::COSInterfacePtr element = omGetArrayElement(array, index);
    const kcos::COSEnumInfo* info = element ? kcos::cosiToEnum(element.get()) : nullptr;
    if (!info) errors::throwInvalidObjectIndex();
    return info->getName();
}

} // namespace foundation::extdata::matrix_data::enumerations
