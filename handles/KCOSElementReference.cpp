// The element reference of one class-system handle.
#include "handles/KCOSElementReference.hpp"

#include "errors/Exceptions.hpp"
#include "handles/KCOSSerializedInfo.hpp"
#include "handles/ServerStateManager.hpp"
#include "host/kcos/om.hpp"

#include <exception>

namespace foundation::extdata::matrix_data::handles {

namespace td = foundation::tesseldata;
namespace tdt = foundation::tesseldata::tessel::detail;

// The key is the interface's own address, so any two element references to one object share a key.
std::uint64_t objectLocationKey(const kcos::COSInterfacePtr& object) noexcept {
    return reinterpret_cast<std::uintptr_t>(object.get());
}

// For example, a text at an even address A gives A+1, and one at an odd address keeps A; either
// way bit 0 is set.
std::uint64_t emptyElementLocationKey(const kcos::COSInternedBase& classID) noexcept {
    // Interned texts live as long as the process, one per name, and objects
    // are aligned: an odd key made from the text's address names the class.
    return reinterpret_cast<std::uintptr_t>(classID.c_str()) | 1u;
}

KCOSElementReference::KCOSElementReference(std::int64_t objectId, kcos::COSInterfacePtr object,
                                           kcos::COSInternedBase classID, std::uint64_t locationKey)
    : HandleElementReference(objectId), m_object(std::move(object)), m_classID(classID), m_locationKey(locationKey) {
    // m_className is filled only when the interface resolves to a live object with a class. For an
    // empty element it stays empty, so getClassName returns an empty name while the fully
    // qualified name still comes from classID.
    if (const kcos::COSObject* live = kcos::cosiToObject(m_object.get()))
        if (const kcos::COSClass* cls = live->getClass()) m_className = cls->getInternedName();
}

std::string KCOSElementReference::getFullyQualifiedClassName() const { return internedClassName().str(); }

// classID wins; the live object's class is the fallback only when classID is empty.
kcos::COSInternedBase KCOSElementReference::internedClassName() const { return m_classID ? m_classID : m_className; }

std::shared_ptr<tdt::SerializedInfo> KCOSElementReference::createSerializedInfo(
    td::ArrayFactory& arrayFactory, tdt::IServerArrayFactoryImpl* serverFactory, tdt::ObjectIDSet&,
    td::SerializationContext&) {
    // The info shares the object and is named by classID, not by the live object's class.
    return std::make_shared<HandleObjectRefHelpers::KCOSSerializedInfo>(m_object, m_classID.str(), arrayFactory,
                                                                        serverFactory);
}

OwnedQxArray KCOSElementReference::createQxArray(ServerStateManager& manager, const td::Array& references,
                                                 const td::HandleObjectRef* first, const td::HandleObjectRef* last) {
    const std::size_t count = static_cast<std::size_t>(last - first);
    // The matrix is made count-by-1 in classID's class and then reshaped to the dimensions of
    // `references`; the manager then fills its elements from the run.
    OwnedQxArray output(omCreateKCOSMatrix(count, 1, m_classID));
    const td::ArrayDimensions dims = references.getDimensions();
    qxSetDimensions(output.get(), dims.data(), dims.size());
    manager.lookupCOSInterfaces(first, last, output.get());
    const kcos::COSClass* cls = kcos::COSClass::getClass(m_classID);
    // This applies only to a class that exists and derives from the heterogeneous mixin; any
    // std::exception from setting the class is replaced by EInvalidHetClass.
    if (cls && cls->isSubclassOf(kcos::internal::makeInterned("tessel.mixin.Heterogeneous"))) {
        try {
            omSetClassOfHeterogeneousArray(output.get());
        } catch (const std::exception&) {
            throw td::tessel::EInvalidHetClass();
        }
    }
    return output;
}

} // namespace foundation::extdata::matrix_data::handles
