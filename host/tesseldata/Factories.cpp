// The data-array API's factories: enumerations and structs, the client factory, the server factory.
#include "host/tesseldata/Factories.hpp"

#include "host/except/Exception.hpp"
#include "host/kcos/Interface.hpp"
#include "host/kcos/om.hpp"
#include "host/tesseldata/InTesselInterface.hpp"
#include "host/tesseldata/SerializedInfo.hpp"
#include "host/tesseldata/ServiceLookup.hpp"

#include <boost/locale/encoding_utf.hpp>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace foundation::tesseldata {

using ::tessel::data::impl::PodArrayImpl;
using ::tessel::data::impl::VectorArrayImpl;

// ---- enumerations and structs ---------------------------------------------------
EnumArrayImpl::EnumArrayImpl(TesselClassIdentifier classId, ArrayDimensions dims, std::vector<std::string> names)
    : VectorArrayImpl<std::string>(ArrayType::ENUM, std::move(dims), std::move(names)), m_classId(std::move(classId)) {}

namespace {

// One value per field of each element, refused when they would not fit.
std::size_t fieldValueCount(std::size_t elements, std::size_t fields) {
    requireArrayBytes(elements, fields * sizeof(Array));
    return elements * fields;
}

} // namespace

StructArrayImpl::StructArrayImpl(ArrayDimensions dims, std::vector<std::string> fields)
    : ArrayImpl(ArrayType::STRUCT, std::move(dims)),
      m_fields(std::move(fields)),
      m_values(fieldValueCount(m_numel, m_fields.size())) {}

std::size_t StructArrayImpl::fieldNumber(const std::string& name) const {
    for (std::size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i] == name) return i;
    throw InvalidFieldNameException(name);
}

const Array& StructArrayImpl::field(std::size_t index, std::size_t fieldNumber) const {
    if (index >= m_numel) throw EArrayIndexOutOfRange();
    return m_values[index * m_fields.size() + fieldNumber];
}

Array& StructArrayImpl::field(std::size_t index, std::size_t fieldNumber) {
    if (index >= m_numel) throw EArrayIndexOutOfRange();
    return m_values[index * m_fields.size() + fieldNumber];
}

ArrayImpl* StructArrayImpl::getElementImpl(std::size_t index, const std::string& name) const {
    return ::tessel::data::impl::elementImplOf(field(index, fieldNumber(name)));
}

void StructArrayImpl::setElementImpl(std::size_t index, const std::string& name, ArrayImpl* value) {
    Array& slot = field(index, fieldNumber(name));
    detachFromNative();
    slot = Array::share(value);
}

StructArray::StructArray(Array array) : Array(std::move(array)) {
    if (m_impl && m_impl->getType() != ArrayType::STRUCT) throw TypeMismatchException("not a struct array");
}

const std::vector<std::string>& StructArray::getFieldNames() const {
    return static_cast<const StructArrayImpl*>(impl())->fieldNames();
}

Array StructArray::getField(std::size_t index, const std::string& name) const {
    auto* s = static_cast<const StructArrayImpl*>(impl());
    const Array& value = s->field(index, s->fieldNumber(name));
    return value ? value : Array(PodArrayImpl::newEmptyDouble());
}

void StructArray::setField(std::size_t index, const std::string& name, Array value) {
    unshare();
    auto* s = static_cast<StructArrayImpl*>(impl());
    Array& slot = s->field(index, s->fieldNumber(name));
    s->detachFromNative();
    slot = std::move(value);
}

// ---- client factory --------------------------------------------------------------
CharArray ArrayFactory::createCharArray(const std::string& utf8) {
    const std::u16string text = boost::locale::conv::utf_to_utf<char16_t>(utf8);
    CharArray a = createArray<char16_t>({text.empty() ? 0u : 1u, text.size()});
    if (!text.empty()) std::memcpy(&*a.begin(), text.data(), text.size() * sizeof(char16_t));
    return a;
}

StringArray ArrayFactory::createStringArray(ArrayDimensions dims) { return createArray<TesselString>(std::move(dims)); }

StringArray ArrayFactory::createScalar(const std::string& utf8) {
    StringArray a = createStringArray({1, 1});
    a.mutableElement(0) = TesselString(boost::locale::conv::utf_to_utf<char16_t>(utf8));
    return a;
}

StructArray ArrayFactory::createStructArray(ArrayDimensions dims, std::vector<std::string> fields) {
    return StructArray(Array(new StructArrayImpl(std::move(dims), std::move(fields))));
}

CellArray ArrayFactory::createCellArray(ArrayDimensions dims) { return createArray<Array>(std::move(dims)); }

ValueObjectArray ArrayFactory::createValueObjectArray(ArrayDimensions dims, ClassInfo classInfo) {
    return ValueObjectArray(Array(new ValueObjectArrayImpl(std::move(dims), std::move(classInfo))));
}

namespace {

// Everything that reads a value object asks its class info for the class.
const ClassInfo& requireClassInfo(const ClassInfo& classInfo) {
    if (!classInfo) throw TypeMismatchException("a value object needs a class info that names its class");
    return classInfo;
}

} // namespace

ValueObject ArrayFactory::createValueObject(const ClassInfo& classInfo) {
    return ValueObject(new standalone::ValueObjectImpl(requireClassInfo(classInfo)));
}

ValueObject ArrayFactory::createEnumerationObject(const ClassInfo& classInfo, const std::string& member) {
    return ValueObject(new standalone::ValueObjectImpl(requireClassInfo(classInfo), member));
}

EnumArray ArrayFactory::createEnumArray(const TesselClassIdentifier& classId, ArrayDimensions dims,
                                        std::vector<std::string> names) {
    return EnumArray(Array(new EnumArrayImpl(classId, std::move(dims), std::move(names))));
}

ClassInfo ArrayFactory::createClassInfo(const TesselClassIdentifier& id,
                                        std::vector<TesselPropertyIdentifier> properties) {
    return ClassInfo(new ::tessel::data::impl::StandaloneClassInfoImpl(id, std::move(properties)));
}

namespace tessel {

namespace {

ArrayType arrayTypeOfClass(qxClassID cls) {
    switch (cls) {
    case qxLOGICAL_CLASS: return ArrayType::LOGICAL;
    case qxCHAR_CLASS: return ArrayType::CHAR;
    case qxDOUBLE_CLASS: return ArrayType::DOUBLE;
    case qxSINGLE_CLASS: return ArrayType::SINGLE;
    case qxINT8_CLASS: return ArrayType::INT8;
    case qxUINT8_CLASS: return ArrayType::UINT8;
    case qxINT16_CLASS: return ArrayType::INT16;
    case qxUINT16_CLASS: return ArrayType::UINT16;
    case qxINT32_CLASS: return ArrayType::INT32;
    case qxUINT32_CLASS: return ArrayType::UINT32;
    case qxINT64_CLASS: return ArrayType::INT64;
    case qxUINT64_CLASS: return ArrayType::UINT64;
    default: return ArrayType::UNKNOWN;
    }
}

qxClassID classOfArrayType(ArrayType type) {
    switch (type) {
    case ArrayType::LOGICAL: return qxLOGICAL_CLASS;
    case ArrayType::CHAR: return qxCHAR_CLASS;
    case ArrayType::DOUBLE: return qxDOUBLE_CLASS;
    case ArrayType::SINGLE: return qxSINGLE_CLASS;
    case ArrayType::INT8: return qxINT8_CLASS;
    case ArrayType::UINT8: return qxUINT8_CLASS;
    case ArrayType::INT16: return qxINT16_CLASS;
    case ArrayType::UINT16: return qxUINT16_CLASS;
    case ArrayType::INT32: return qxINT32_CLASS;
    case ArrayType::UINT32: return qxUINT32_CLASS;
    case ArrayType::INT64: return qxINT64_CLASS;
    case ArrayType::UINT64: return qxUINT64_CLASS;
    default: return qxUNKNOWN_CLASS;
    }
}

ArrayDimensions dimensionsOf(const qxArray* native) {
    const std::size_t* d = qxGetDimensions(native);
    return ArrayDimensions(d, d + qxGetNumberOfDimensions(native));
}

// Numbers, logicals and characters are shared with the native array (a few
// bytes are copied instead).
Array wrapPod(const qxArray* native) {
    return Array(new PodArrayImpl(arrayTypeOfClass(qxGetClassID(native)), native));
}

// A string array converted from a native one, equal to it until written
// (as numbers are): converting it back hands over that array, with no string
// made again.
Array stringsStandingFor(const qxArray* native) {
    StringArray strings(Array(new ::tessel::data::impl::VectorArrayImpl<TesselString>(
        ArrayType::TESSEL_STRING, qxGetDimensions(native), qxGetNumberOfDimensions(native))));
    inTesselService().copyQxStringArrayToStringArray(strings, native);
    strings.impl()->setNativeSource(do_shared_copy(native));
    return strings;
}

OwnedQxArray podToNative(const Array& array) {
    const ArrayDimensions& dims = array.impl()->getDimensions();
    const qxClassID cls = classOfArrayType(array.getType());
    OwnedQxArray native(cls == qxLOGICAL_CLASS ? qxCreateLogicalArray(dims.size(), dims.data())
                        : cls == qxCHAR_CLASS  ? qxCreateCharArray(dims.size(), dims.data())
                                               : qxCreateNumericArray(dims.size(), dims.data(), cls));
    auto* pod = static_cast<const PodArrayImpl*>(array.impl());
    if (array.getNumberOfElements())
        std::memcpy(qxGetData(native.get()), pod->data(), array.getNumberOfElements() * pod->elementSize());
    return native;
}

// Whether every change to the array goes through the array's own writers,
// which detach it from its native source: true unless a value object sits
// somewhere inside. A value object is changed in place (a property written
// through any copy of it), which no array it sits in hears of. Walked with a
// work list: cells nest as deeply as the conversion allowed. Only containers
// need the walk (a read of a string or enumeration property allocates
// nothing for it).
bool changesOnlyThroughItsWriters(const Array& array) {
    const ArrayType type = array.getType();
    if (type != ArrayType::CELL && type != ArrayType::STRUCT) return type != ArrayType::VALUE_OBJECT;
    std::vector<const ArrayImpl*> work{array.impl()};
    while (!work.empty()) {
        const ArrayImpl* next = work.back();
        work.pop_back();
        if (!next) continue;
        switch (next->getType()) {
        case ArrayType::VALUE_OBJECT: return false;
        case ArrayType::CELL:
            for (const Array& element : static_cast<const VectorArrayImpl<Array>*>(next)->elements())
                work.push_back(element.impl());
            break;
        case ArrayType::STRUCT: {
            const auto* s = static_cast<const StructArrayImpl*>(next);
            for (std::size_t i = 0; i < next->getNumberOfElements(); ++i)
                for (std::size_t f = 0; f < s->fieldNames().size(); ++f) work.push_back(s->field(i, f).impl());
            break;
        }
        default: break;
        }
    }
    return true;
}

// What a caller that asked for a native array is handed when the Array
// stands for one: an array of the caller's own, which it may change. The
// native array itself is held by others (the object it was read from, every
// Array that stands for it). A string array gets a new array over the same
// string object, which the string writers copy before changing it while
// shared, so no string is made again; numbers, enumerations and the other
// object arrays a copy. Function handles and opaque arrays are handles whose
// array is their identity, and nothing changes them in place: shared.
OwnedQxArray ownCopyOf(const qxArray* native) {
    switch (qx::detail::storageOf(native)) {
    case qxStorage::FunctionHandle:
    case qxStorage::Opaque: return do_shared_copy(native);
    // What may hold objects: those of value classes are the caller's own
    // too, or a change to one would reach every holder of the original.
    case qxStorage::Cell:
    case qxStorage::Struct:
    case qxStorage::Objects: return OwnedQxArray(omDuplicateWithOwnValues(native));
    default: return OwnedQxArray(qxDuplicateArray(native));
    }
}

} // namespace

Array ArrayFactory::createArrayFromQxArray(OwnedQxArray native) {
    if (!native) return Array();
    if (qx::detail::storageOf(native.get()) == qxStorage::Numeric) return wrapPod(native.get());
    ServerArrayFactory factory(true, false, true, true, true, true, true);
    Array converted = factory.createArray(native.get());
    // Standing for the native array is only true while nothing inside can
    // change behind the array's back; an array with value objects inside
    // converts from what it holds.
    if (converted && changesOnlyThroughItsWriters(converted)) converted.impl()->setNativeSource(std::move(native));
    return converted;
}

Array ArrayFactory::createDeferredArray(OwnedQxArray native) {
    if (!native) return Array();
    if (qx::detail::storageOf(native.get()) == qxStorage::Numeric) return wrapPod(native.get());
    if (qx::detail::storageOf(native.get()) == qxStorage::Strings) return stringsStandingFor(native.get());
    // Converting now would run the save hooks of the objects inside, which
    // the later conversion runs again.
    static constexpr std::size_t none[] = {0, 0};
    Array carrier(new PodArrayImpl(ArrayType::DOUBLE, none, 2));
    carrier.impl()->setNativeSource(std::move(native));
    return carrier;
}

const qxArray* ArrayFactory::getQxArray(const Array& array) noexcept {
    return array.impl() ? array.impl()->nativeArray() : nullptr;
}

// ---- server factory ---------------------------------------------------------------
struct ServerArrayFactory::Registry {
    struct Entry {
        std::shared_ptr<detail::ElementReference> reference;
        std::int64_t objectId;
    };
    std::map<std::uint64_t, Entry> handles;
    detail::SerializedInfoMap serializedInfos;
    // Every reference met while serializing, in the order met, with the
    // conversion level it was met at (the level of its handle array).
    struct Sighting {
        std::int64_t objectId;
        std::size_t depth;
    };
    std::vector<Sighting> sightings;
    detail::ObjectIDSet serializedObjectIds;
    detail::DeserializedInfoCache deserializedInfos;
    standalone::ClientArrayFactory clientFactory;
    SerializationContext context;
    // Class infos the service made for object arrays met by this factory,
    // by the array's class. A property that holds an object is saved as a
    // nested array for every element, all of one class: they share the
    // first one's info. The key is held, so a class defined again (a new
    // class object) gets an info of its own.
    std::unordered_map<const kcos::COSInterface*, std::pair<kcos::COSInterfacePtr, ClassInfo>> classInfos;
    // Class infos without listed properties, by class identifier: the saver
    // asks for one for every nested object array (every element's "origin"),
    // and an info that names only its class is the same for all of them.
    // The few classes met last; one met after them gets a new info.
    static constexpr std::size_t KeptBareClassInfos = 8;
    std::vector<std::pair<TesselClassIdentifier, ClassInfo>> bareClassInfos;
    // How deep the current conversion is in each direction; the outermost
    // call owns the per-conversion state.
    int savingDepth = 0;
    int loadingDepth = 0;

    // Handles met in one conversion are one serialization: the next one
    // starts with a fresh registry.
    void endSerialization() {
        handles.clear();
        serializedInfos.clear();
        serializedObjectIds.clear();
        sightings.clear();
    }
};

namespace {

// Counts one level of a conversion; the outermost level runs `atEnd` when
// it is left, whether it completes or fails.
template <typename AtEnd>
class ConversionLevel {
public:
    ConversionLevel(int& depth, AtEnd atEnd) : m_depth(depth), m_atEnd(std::move(atEnd)) { ++m_depth; }
    ConversionLevel(const ConversionLevel&) = delete;
    ConversionLevel& operator=(const ConversionLevel&) = delete;
    ~ConversionLevel() {
        if (--m_depth == 0) m_atEnd();
    }
    bool outermost() const noexcept { return m_depth == 1; }

private:
    int& m_depth;
    AtEnd m_atEnd;
};

} // namespace

ServerArrayFactory::ServerArrayFactory() : ServerArrayFactory(Settings{}) {}

ServerArrayFactory::ServerArrayFactory(const Settings& settings)
    : m_settings(settings), m_registry(std::make_unique<Registry>()) {
    if (m_settings.objectFilter)
        throw foundation::tesseldata::UnSuppportedOperationException("ServerArrayFactory objectFilter");
}

ServerArrayFactory::ServerArrayFactory(bool serializeHandles, bool objectFilter, bool preferStringArray,
                                       bool oldCustomizationContext, bool errorTolerant, bool optimizePODContainers,
                                       bool suppressDeserializationWarnings)
    : ServerArrayFactory(Settings{.serializeHandles = serializeHandles,
                                  .objectFilter = objectFilter,
                                  .preferStringArray = preferStringArray,
                                  .oldCustomizationContext = oldCustomizationContext,
                                  .errorTolerant = errorTolerant,
                                  .optimizePODContainers = optimizePODContainers,
                                  .suppressDeserializationWarnings = suppressDeserializationWarnings}) {}

ServerArrayFactory::~ServerArrayFactory() = default;

Array ServerArrayFactory::createArray(const qxArray* native) {
    detail::ObjectIDSet passThrough;
    return createArrayFromQxArray(native, passThrough, m_registry->context);
}

Array ServerArrayFactory::createArrayFromQxArray(const qxArray* native, detail::ObjectIDSet& passThrough,
                                                 SerializationContext& context) {
    Registry& registry = *m_registry;
    ConversionLevel level(registry.savingDepth, [&registry] { registry.endSerialization(); });
    Array converted = convertFromQxArray(native, passThrough, context);
    if (level.outermost()) serializePendingHandles(passThrough, context);
    return converted;
}

void ServerArrayFactory::serializePendingHandles(detail::ObjectIDSet& passThrough, SerializationContext& context) {
    // Serializing a class-system handle saves its object, which may meet
    // further handles. Loading rebuilds a handle where it meets its first
    // reference, in the order of the value, nested inside the handle whose
    // object refers to it. The pass goes in that order too, depth first
    // through a list (a chain of handles costs no stack here), and saves
    // each handle at the conversion level where loading will rebuild it: a
    // chain too deep to load is refused here, with the error its load would
    // give, instead of being saved as data that nothing can load.
    Registry& registry = *m_registry;
    // Most values hold no handle at all: they cost no list.
    if (registry.sightings.empty()) return;
    struct Pending {
        std::size_t next;
        std::size_t end;
    };
    std::vector<Pending> pending{{0, registry.sightings.size()}};
    std::set<std::int64_t> done;
    while (!pending.empty()) {
        Pending& top = pending.back();
        if (top.next == top.end) {
            pending.pop_back();
            continue;
        }
        const Registry::Sighting seen = registry.sightings[top.next++];
        if (!done.insert(seen.objectId).second) continue;
        const auto found = registry.serializedInfos.find(seen.objectId);
        if (found == registry.serializedInfos.end() || !found->second) continue;
        const std::shared_ptr<detail::SerializedInfo> keep = found->second;
        const std::size_t first = registry.sightings.size();
        {
            const detail::NestingBase at(seen.depth);
            keep->serialize(this, passThrough, context);
        }
        // The references its saved object holds come next.
        pending.push_back({first, registry.sightings.size()});
    }
}

Array ServerArrayFactory::convertFromQxArray(const qxArray* native, detail::ObjectIDSet& passThrough,
                                             SerializationContext& context) {
    if (!native) return Array();
    const detail::NestingGuard nesting;
    const qxStorage storage = qx::detail::storageOf(native);
    // Numbers are shared as they are (or copied when small); only the other
    // kinds need the shape.
    if (storage == qxStorage::Numeric) return wrapPod(native);
    // Strings and value objects take the native extents as they are; the
    // rarer kinds go through the client factory with a list of their own.
    const std::size_t* extents = qxGetDimensions(native);
    const std::size_t ndim = qxGetNumberOfDimensions(native);
    switch (storage) {
    case qxStorage::Numeric: // shared above
        break;
    case qxStorage::Cell: {
        CellArray cells = m_registry->clientFactory.createCellArray(dimensionsOf(native));
        for (std::size_t i = 0; i < cells.getNumberOfElements(); ++i)
            cells.mutableElement(i) = createArrayFromQxArray(qxGetCell(native, i), passThrough, context);
        return cells;
    }
    case qxStorage::Struct: {
        std::vector<std::string> fields;
        for (int f = 0; f < qxGetNumberOfFields(native); ++f) fields.emplace_back(qxGetFieldNameByNumber(native, f));
        StructArray s = m_registry->clientFactory.createStructArray(dimensionsOf(native), fields);
        auto* impl = static_cast<StructArrayImpl*>(s.impl());
        // A struct without fields costs nothing, whatever element count it
        // claims.
        if (!fields.empty())
            for (std::size_t i = 0; i < s.getNumberOfElements(); ++i)
                for (std::size_t f = 0; f < fields.size(); ++f)
                    impl->field(i, f) =
                        createArrayFromQxArray(qxGetField(native, i, fields[f].c_str()), passThrough, context);
        return s;
    }
    case qxStorage::Strings: return stringsStandingFor(native);
    case qxStorage::Objects:
        if (!qxIsA(native, "handle")) {
            auto& service = inTesselService();
            qxArray* const mutableNative = const_cast<qxArray*>(native);
            if (service.isEnumerationArray(mutableNative)) {
                const ArrayDimensions dims = dimensionsOf(native);
                ClassInfo info = service.createClassInfoFromQxArray(native);
                return m_registry->clientFactory.createEnumArray(info.getClassIdentifier(), dims,
                                                                 service.getEnumerationNames(dims, native));
            }
            // The array keeps its class even when it has no elements to name it.
            ValueObjectArray objects(Array(new ValueObjectArrayImpl(extents, ndim, classInfoOf(native))));
            service.fillValueObjectsFromQxArray(objects, native, this, m_registry->clientFactory, false, passThrough,
                                                context);
            return objects;
        }
        [[fallthrough]];
    case qxStorage::Opaque:
    case qxStorage::FunctionHandle: {
        auto& service = inTesselService();
        TypedArray<HandleObjectRef> refs = m_registry->clientFactory.createArray<HandleObjectRef>(dimensionsOf(native));
        for (std::size_t i = 0; i < refs.getNumberOfElements(); ++i) {
            refs.mutableElement(i) =
                service.createHandleObjectRef(native, i, m_registry->serializedInfos, m_settings.serializeHandles, false, this,
                                              m_registry->clientFactory, m_registry->serializedObjectIds, context);
            if (m_settings.serializeHandles)
                m_registry->sightings.push_back({std::as_const(refs)[i].getObjectID(), detail::conversionNesting()});
        }
        return refs;
    }
    }
    return Array();
}

OwnedQxArray ServerArrayFactory::createQxArrayFromArray(const Array& array) {
    Registry& registry = *m_registry;
    // One cache of rebuilt handles per conversion: every reference to one
    // handle in it comes back as one object.
    ConversionLevel level(registry.loadingDepth, [&registry] { registry.deserializedInfos.clear(); });
    if (m_settings.suppressDeserializationWarnings && level.outermost()) {
        const qx::WarningSuppression quiet;
        return convertToQxArray(array);
    }
    return convertToQxArray(array);
}

OwnedQxArray ServerArrayFactory::convertToQxArray(const Array& array) {
    if (!array) return {};
    if (const qxArray* native = array.impl()->nativeArray()) return ownCopyOf(native);
    const detail::NestingGuard nesting;
    // The array's own extents: a copy would cost an allocation per value.
    const ArrayDimensions& dims = array.impl()->getDimensions();
    switch (array.getType()) {
    case ArrayType::CELL: {
        OwnedQxArray cells(qxCreateCellArray(dims.size(), dims.data()));
        CellArray source(array);
        for (std::size_t i = 0; i < source.getNumberOfElements(); ++i)
            qxSetCell(cells.get(), i, createQxArrayFromArray(std::as_const(source)[i]).release());
        return cells;
    }
    case ArrayType::STRUCT: {
        StructArray source(array);
        OwnedQxArray s = do_create_struct(dims, source.getFieldNames());
        if (!source.getFieldNames().empty())
            for (std::size_t i = 0; i < source.getNumberOfElements(); ++i)
                for (const std::string& f : source.getFieldNames())
                    qxSetField(s.get(), i, f.c_str(), createQxArrayFromArray(source.getField(i, f)).release());
        return s;
    }
    case ArrayType::TESSEL_STRING:
        if (!m_settings.preferStringArray) return stringsToChars(array);
        return inTesselService().createQxArrayFromStringArray(array, dims);
    case ArrayType::VALUE_OBJECT: return inTesselService().createQxArrayFromValueObjectArray(Array(array), this, false);
    case ArrayType::ENUM: return inTesselService().createQxArrayFromEnumArray(array);
    case ArrayType::HANDLE_OBJECT_REF:
        return inTesselService().createQxArrayFromHandleObjectRefs(this, array, m_registry->context,
                                                                   m_registry->deserializedInfos);
    case ArrayType::UNKNOWN: throw TypeMismatchException("the array has no type to convert");
    default: return podToNative(array);
    }
}

OwnedQxArray ServerArrayFactory::stringsToChars(const Array& array) {
    const StringArray strings(array);
    const auto charsOf = [&strings](std::size_t i) {
        const TesselString& s = std::as_const(strings)[i];
        if (!s)
            throw foundation::core::except::Exception<TESSEL::string::MissingNotSupported>(
                foundation::core::except::MessageID("TESSEL:string", "MissingNotSupported"));
        return OwnedQxArray(qxCreateString(boost::locale::conv::utf_to_utf<char>(*s)));
    };
    const ArrayDimensions& dims = array.impl()->getDimensions();
    if (strings.getNumberOfElements() == 1) return charsOf(0);
    OwnedQxArray cells(qxCreateCellArray(dims.size(), dims.data()));
    for (std::size_t i = 0; i < strings.getNumberOfElements(); ++i) qxSetCell(cells.get(), i, charsOf(i).release());
    return cells;
}

ClassInfo ServerArrayFactory::classInfoOf(const qxArray* native) {
    const kcos::COSInterfacePtr& cls = qx::detail::objectClass(native);
    if (!cls) return inTesselService().createClientClassInfoFromQxArray(native, this);
    auto& cache = m_registry->classInfos;
    if (auto it = cache.find(cls.get()); it != cache.end()) return it->second.second;
    ClassInfo info = inTesselService().createClientClassInfoFromQxArray(native, this);
    cache.emplace(cls.get(), std::pair(cls, info));
    return info;
}

::tessel::data::impl::ClassInfoImpl* ServerArrayFactory::createClassInfo(const TesselClassIdentifier& id) {
    auto& kept = m_registry->bareClassInfos;
    for (const auto& [keptId, info] : kept)
        if (keptId == id) {
            info.impl()->addRef(); // the caller adopts one reference
            return info.impl();
        }
    ClassInfo made(new ::tessel::data::impl::StandaloneClassInfoImpl(id, {}));
    if (kept.size() < Registry::KeptBareClassInfos) kept.emplace_back(id, made);
    made.impl()->addRef();
    return made.impl();
}

::tessel::data::impl::ClassInfoImpl* ServerArrayFactory::createClassInfo(
    const TesselClassIdentifier& id, std::vector<TesselPropertyIdentifier> properties) {
    return new ::tessel::data::impl::StandaloneClassInfoImpl(id, std::move(properties));
}

std::shared_ptr<detail::ElementReference> ServerArrayFactory::findElementReference(std::uint64_t locationKey) {
    auto it = m_registry->handles.find(locationKey);
    return it == m_registry->handles.end() ? nullptr : it->second.reference;
}

void ServerArrayFactory::insertElementReference(std::shared_ptr<detail::ElementReference> reference,
                                                std::uint64_t locationKey, std::int64_t objectId) {
    m_registry->handles[locationKey] = Registry::Entry{std::move(reference), objectId};
}

} // namespace tessel

} // namespace foundation::tesseldata
