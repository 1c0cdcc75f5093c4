// The serialized form of a class-system handle and the object rebuilt from it.
#include "handles/KCOSSerializedInfo.hpp"

#include "common/Diagnostics.hpp"
#include "errors/Exceptions.hpp"
#include "errors/MessageErrors.hpp"
#include "handles/HandleMarkers.hpp"
#include "handles/HandleObjectRefImpl.hpp"
#include "host/kcos/om.hpp"
#include "objects/ClassNames.hpp"
#include "objects/ClientClassInfo.hpp"
#include "serialization/LoadPath.hpp"
#include "serialization/SavePath.hpp"

#include <boost/locale/encoding_utf.hpp>

namespace foundation::extdata::matrix_data::HandleObjectRefHelpers {

namespace td = foundation::tesseldata;
namespace tdt = foundation::tesseldata::tessel::detail;
using kcos::internal::makeInterned;

namespace {

// A marker is a property holding the text "true"; hasMarker checks only that the property is
// there, not its value.
void addMarker(td::ArrayFactory& arrayFactory, td::ValueObject& value, const std::string& marker) {
    td::standalone::detail::addProperty(value, td::TesselPropertyIdentifier(marker),
                                        arrayFactory.createScalar(std::string("true")));
}

// Builds text for bad-data errors. For example, a 2-by-3 value object array gives "a value object
// array of 2-by-3", and a null array gives "an empty array".
std::string describe(const td::Array& data) {
    if (!data) return "an empty array";
    const td::ArrayDimensions dims = data.getDimensions();
    std::string text = data.getType() == td::ArrayType::VALUE_OBJECT ? "a value object array of " : "an array of ";
    for (std::size_t i = 0; i < dims.size(); ++i) text += (i ? "-by-" : "") + std::to_string(dims[i]);
    return text;
}

// Stored data stands for one handle: exactly one value object, present.
td::ValueObjectArray checkedData(td::Array data) {
    const td::ArrayDimensions dims = data ? data.getDimensions() : td::ArrayDimensions{};
    // Only a two-dimensional 1-by-1 shape passes, so a 1-by-1-by-1 array is refused although it
    // holds one element. A null array gets empty dimensions and fails here too.
    const bool oneByOne = dims.size() == 2 && dims[0] == 1 && dims[1] == 1;
    if (!data || data.getType() != td::ArrayType::VALUE_OBJECT || !oneByOne)
        errors::throwBadSerializedHandleData(describe(data));
    td::ValueObjectArray values(std::move(data));
    if (!std::as_const(values)[0]) errors::throwBadSerializedHandleData("a value object array whose element is empty");
    return values;
}

const kcos::COSObject* liveObject(const kcos::COSInterfacePtr& object) { return kcos::cosiToObject(object.get()); }

// The class of a run's output. A class of a library that cannot run
// concurrently is refused on a pool thread, named in the log line of the
// stretch it was met in.
kcos::COSClass* outputClass(const std::string& className, bool rebuilt) {
    // A missing class raises EInvalidKCOSClassName, which passes through because only the library
    // constraint is caught. The log prefix tells the stretch apart: DisallowedClass2 when the
    // first element was rebuilt in this call, DisallowedClass when it came from the cache.
    try {
        kcos::COSClass* cls = kcos::COSClass::getClass(makeInterned(className));
        if (!cls) throw td::tessel::EInvalidKCOSClassName();
        return cls;
    } catch (const foundation::core::except::Exception<TESSEL::ktasks::constraints::NonConcurrentLibrary>&) {
        MD_LOG_DEBUG(diagnostics::handlesLogger(), (rebuilt ? "DisallowedClass2: " : "DisallowedClass: ") << className);
        errors::throwDisallowedClass(className);
    }
}

// The reference must carry this library's impl with a class-system serialized info. Another impl,
// a missing info or an info of another kind all raise InvalidHandleObjectRefTypeException.
std::shared_ptr<KCOSSerializedInfo> ownInfoOf(const td::HandleObjectRef& reference) {
    const auto* impl = dynamic_cast<const handles::HandleObjectRefImpl*>(reference.impl().get());
    auto info = impl ? std::dynamic_pointer_cast<KCOSSerializedInfo>(impl->serializedInfo()) : nullptr;
    if (!info) throw td::tessel::InvalidHandleObjectRefTypeException();
    return info;
}

} // namespace

bool hasMarker(const td::ValueObject& value, const std::string& marker) {
    // A null value has no markers.
    return value && td::standalone::detail::hasProperty(value, td::TesselPropertyIdentifier(marker));
}

// ---- serialized info -------------------------------------------------------------------

KCOSSerializedInfo::KCOSSerializedInfo(kcos::COSInterfacePtr object, const std::string& className,
                                       td::ArrayFactory& arrayFactory, tdt::IServerArrayFactoryImpl* serverFactory)
    : m_object(std::move(object)) {
    // The stored data is a 1-by-1 value object array of className's class; its properties are
    // filled only later, by serialize.
    const td::ClassInfo classInfo =
        createClassInfoThroughFactory(className, fromHostClassName(makeInterned(className)), *serverFactory, false);
    m_data = arrayFactory.createValueObjectArray({1, 1}, classInfo);
    td::ValueObject saved = arrayFactory.createValueObject(classInfo);
    // A null object is marked at once, and so is one already deleted; a live, undeleted object
    // gets no marker here.
    if (!m_object)
        addMarker(arrayFactory, saved, nullIndicatorMarker());
    else if (const kcos::COSObject* live = liveObject(m_object); live && live->isDeleted())
        addMarker(arrayFactory, saved, deletedHandleMarker());
    m_data.mutableElement(0) = std::move(saved);
    MD_LOG_DEBUG(diagnostics::handlesLogger(),
                 "KCOSSerializedInfo::KCOSSerializedInfo: " << static_cast<const void*>(this));
}

// Stored data passes checkedData before the base takes it, so element 0 is a present value object.
KCOSSerializedInfo::KCOSSerializedInfo(td::Array data) : SerializedInfoOfKind(checkedData(std::move(data))) {
    MD_LOG_DEBUG(diagnostics::handlesLogger(),
                 "KCOSSerializedInfo::KCOSSerializedInfo: " << static_cast<const void*>(this));
}

KCOSSerializedInfo::~KCOSSerializedInfo() {
    MD_LOG_DEBUG(diagnostics::handlesLogger(),
                 "KCOSSerializedInfo::~KCOSSerializedInfo: " << static_cast<const void*>(this));
}

// The work is done only once: after the exchange m_object is empty, so a second call finds no live
// object and returns, leaving the data as it is.
void KCOSSerializedInfo::serialize(tdt::IServerArrayFactoryImpl* factory, tdt::ObjectIDSet& passThrough,
                                   td::SerializationContext& context) {
    // Taken first: whatever happens, a serialized info no longer keeps the
    // live object alive.
    const kcos::COSInterfacePtr object = std::exchange(m_object, kcos::COSInterfacePtr());
    td::ValueObject saved = m_data[0];
    const kcos::COSObject* live = liveObject(object);
    // A null marker, a non-object interface, or a deleted or invalid object leaves element 0 as
    // the constructor made it, markers included.
    if (hasMarker(saved, nullIndicatorMarker()) || !live || live->isDeleted() || live->isInvalid()) return;
    td::standalone::ClientArrayFactory clientFactory;
    // saveElement fills the local value using the object's current class, and the result is
    // written back to element 0.
    saveElement(saved, factory, object, live->getClass(), passThrough, clientFactory, context);
    m_data.mutableElement(0) = std::move(saved);
}

std::shared_ptr<tdt::DeserializedInfo> KCOSSerializedInfo::deserialize(tdt::IServerArrayFactoryImpl*) {
    // Each call makes a new deserialized info, whose constructor already creates the object to
    // load into; its properties are loaded only by finalize. createQxArray caches the result per
    // engine and ID, so each handle is rebuilt once per cache.
    return std::make_shared<KCOSDeserializedInfo>(m_data[0]);
}

// Replaces the data under the same checks; the held object is left as it is.
void KCOSSerializedInfo::setData(td::Array data) { m_data = checkedData(std::move(data)); }

std::string KCOSSerializedInfo::savedClassName() const {
    // The name comes from the stored class identifier, so it is known before anything is rebuilt.
    return toHostClassName(m_data[0].getClassInfo().getClassIdentifier());
}

OwnedQxArray KCOSSerializedInfo::createQxArray(tdt::IServerArrayFactoryImpl* factory,
                                               const std::vector<std::size_t>& dims, const td::HandleObjectRef* first,
                                               const td::HandleObjectRef* last, tdt::DeserializedInfoCache& cache) {
    // Works in two passes. The first finds or rebuilds each handle's deserialized info and creates
    // the output from the first one's class; the second stores the objects. Only element 0 decides
    // the output class.
    const std::size_t count = static_cast<std::size_t>(last - first);
    std::vector<std::shared_ptr<KCOSDeserializedInfo>> infos;
    infos.reserve(count);
    OwnedQxArray output;
    kcos::COSClass* cls = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        // The cache key is the engine and object ID, so references to one handle within a run, or
        // across runs sharing the cache, yield one object.
        const tdt::DeserializedInfoKey key{first[i].getKVMID(), first[i].getObjectID()};
        std::shared_ptr<KCOSDeserializedInfo> info;
        bool rebuilt = false;
        if (auto found = cache.find(key); found != cache.end()) {
            info = std::dynamic_pointer_cast<KCOSDeserializedInfo>(found->second);
            // The same engine and ID rebuilt as another kind of handle.
            if (!info) throw td::tessel::InvalidHandleObjectRefTypeException();
        } else {
            // The class name is read first so that a failing rebuild can still be named in the log
            // and the error.
            const std::shared_ptr<KCOSSerializedInfo> own = ownInfoOf(first[i]);
            const std::string className = own->savedClassName();
            try {
                info = std::static_pointer_cast<KCOSDeserializedInfo>(own->deserialize(factory));
            } catch (const foundation::core::except::Exception<TESSEL::ktasks::constraints::NonConcurrentLibrary>&) {
                MD_LOG_DEBUG(diagnostics::handlesLogger(), "DisallowedClass2: " << className);
                errors::throwDisallowedClass(className);
            } catch (const foundation::core::except::Exception<TESSEL::ktasks::constraints::DisallowedClass>&) {
                MD_LOG_DEBUG(diagnostics::handlesLogger(), "DisallowedClass2: " << className);
                throw;
            }
            // Cached before the load, so that a cycle back to this handle
            // finds it instead of rebuilding it again.
            cache.emplace(key, info);
            info->finalize(factory);
            rebuilt = true;
        }
        // The output is created once, at the first element, with the dimensions `dims`.
        if (i == 0) {
            cls = outputClass(info->className(), rebuilt);
            output.reset(omCreateKCOSArray(dims.size(), dims.data(), cls->getInternedName()));
        }
        infos.push_back(std::move(info));
    }
    for (std::size_t i = 0; i < count; ++i) {
        omSetArrayElement(output.get(), i, infos[i]->object());
        // A handle still being finalized was reached through a cycle during its own load, so the
        // array and index are noted for finalize to put the final object there. For example, if
        // A's load builds an array holding A at index 0 and a load hook then returns A2, that
        // element becomes A2.
        if (infos[i]->isFinalizing()) infos[i]->noteProvisionalUse(do_shared_copy(output.get()), i);
    }
    // Interned once per process and reused by every later call.
    static const kcos::COSInternedBase heterogeneous = makeInterned("tessel.mixin.Heterogeneous");
    if (cls->isSubclassOf(heterogeneous)) omSetClassOfHeterogeneousArray(output.get());
    return output;
}

// ---- deserialized info ------------------------------------------------------------------

KCOSDeserializedInfo::KCOSDeserializedInfo(td::ValueObject savedValue)
    : m_savedValue(std::move(savedValue)),
      m_className(toHostClassName(m_savedValue.getClassInfo().getClassIdentifier())),
      m_object(createObjectForLoad(m_className, hasMarker(m_savedValue, deletedHandleMarker()))) {}

// Loads only once: a successful load clears the saved value, so any later call returns at once.
void KCOSDeserializedInfo::finalize(tdt::IServerArrayFactoryImpl* factory) {
    if (!m_savedValue) return; // loaded already
    if (hasMarker(m_savedValue, nullIndicatorMarker())) {
        // For a null marker the object is dropped and the saved value kept, so the handle rebuilds
        // as null.
        m_object.reset();
        return;
    }
    // A deleted handle keeps the object created for load as it is, with no properties loaded.
    if (hasMarker(m_savedValue, deletedHandleMarker())) return;
    const kcos::COSInterfacePtr provisional = m_object;
    m_finalizing = true;
    try {
        loadElement(m_savedValue, m_object, m_className, factory);
    } catch (...) {
        m_finalizing = false;
        m_provisionalUses.clear();
        throw;
    }
    m_finalizing = false;
    m_savedValue = td::ValueObject();
    // The load may have replaced the object (a load hook that returns
    // another one). Arrays that took the provisional object from the cache
    // during the load, in a cycle back to this handle, get the object the
    // caller receives.
    std::vector<std::pair<OwnedQxArray, std::size_t>> uses = std::move(m_provisionalUses);
    m_provisionalUses.clear();
    if (m_object.get() == provisional.get()) return;
    // Only elements still holding the provisional object are replaced; an element set to something
    // else meanwhile is left alone.
    for (auto& [array, index] : uses)
        if (omGetArrayElement(array.get(), index).get() == provisional.get())
            omSetArrayElement(array.get(), index, m_object);
}

void KCOSDeserializedInfo::noteProvisionalUse(OwnedQxArray output, std::size_t index) {
    // The owning pointer keeps the array alive until finalize has patched or dropped it.
    m_provisionalUses.emplace_back(std::move(output), index);
}

} // namespace foundation::extdata::matrix_data::HandleObjectRefHelpers
