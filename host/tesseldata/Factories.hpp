// Factories of the data-array API: arrays made by clients, arrays over
// native arrays, and the server-side conversions between the two.
#pragma once

#include "host/tesseldata/Array.hpp"
#include "host/tesseldata/ClassInfo.hpp"
#include "host/tesseldata/ConversionNesting.hpp"
#include "host/tesseldata/Handles.hpp"
#include "host/tesseldata/Object.hpp"

#include <initializer_list>
#include <string>
#include <vector>

namespace foundation::tesseldata {

// Enumeration arrays: a class and one member name per element.
class EnumArrayImpl : public ::tessel::data::impl::VectorArrayImpl<std::string> {
public:
    EnumArrayImpl(TesselClassIdentifier classId, ArrayDimensions dims, std::vector<std::string> names);
    ArrayImpl* copy() const override { return new EnumArrayImpl(*this); }
    const TesselClassIdentifier& classIdentifier() const noexcept { return m_classId; }

private:
    EnumArrayImpl(const EnumArrayImpl&) = default;
    TesselClassIdentifier m_classId;
};

class EnumArray : public TypedArray<std::string> {
public:
    explicit EnumArray(Array array) : TypedArray<std::string>(std::move(array)) {}
    // A TypeMismatchException for an array that holds no enumeration class:
    // one without a value, or names made as plain strings (an ENUM-typed
    // array the client factory's createArray<std::string> makes).
    const TesselClassIdentifier& getTesselClassIdentifier() const {
        const auto* enumeration = dynamic_cast<const EnumArrayImpl*>(impl());
        if (!enumeration) throw TypeMismatchException("Array is no enumeration array of a class.");
        return enumeration->classIdentifier();
    }
};

namespace detail {
inline std::string castToString(const std::string& member) { return member; }
} // namespace detail

// Struct arrays: field names and one Array per field of each element.
class StructArrayImpl : public ::tessel::data::impl::ArrayImpl {
public:
    StructArrayImpl(ArrayDimensions dims, std::vector<std::string> fields);
    ArrayImpl* copy() const override { return new StructArrayImpl(*this); }
    ArrayImpl* getElementImpl(std::size_t index, const std::string& field) const override;
    void setElementImpl(std::size_t index, const std::string& field, ArrayImpl* value) override;

    const std::vector<std::string>& fieldNames() const noexcept { return m_fields; }
    const Array& field(std::size_t index, std::size_t fieldNumber) const;
    Array& field(std::size_t index, std::size_t fieldNumber);
    std::size_t fieldNumber(const std::string& name) const; // InvalidFieldNameException

private:
    StructArrayImpl(const StructArrayImpl&) = default;
    std::vector<std::string> m_fields;
    std::vector<Array> m_values; // element-major: element i's fields together
};

class StructArray : public Array {
public:
    explicit StructArray(Array array);
    const std::vector<std::string>& getFieldNames() const;
    Array getField(std::size_t index, const std::string& field) const;
    void setField(std::size_t index, const std::string& field, Array value);
};

// Builds arrays and objects on the client side.
class ArrayFactory {
public:
    virtual ~ArrayFactory() = default;

    template <typename T>
    TypedArray<T> createArray(ArrayDimensions dims) {
        return TypedArray<T>(Array(new ElementImpl<T>(ArrayTypeOf<T>::value, std::move(dims))));
    }
    template <typename T>
    TypedArray<T> createArray(ArrayDimensions dims, std::initializer_list<T> values) {
        TypedArray<T> a = createArray<T>(std::move(dims));
        std::size_t i = 0;
        for (const T& v : values) a.mutableElement(i++) = v;
        return a;
    }
    template <typename T>
    TypedArray<T> createScalar(T value) {
        if constexpr (isPodElement<T>) {
            // Made straight from the extents: no list of them to throw away.
            static constexpr std::size_t scalarExtents[2] = {1, 1};
            TypedArray<T> a(Array(new ElementImpl<T>(ArrayTypeOf<T>::value, scalarExtents, 2)));
            a.mutableElement(0) = value;
            return a;
        } else {
            return createArray<T>({1, 1}, {std::move(value)});
        }
    }
    CharArray createCharArray(const std::string& utf8);
    StringArray createStringArray(ArrayDimensions dims);
    StringArray createScalar(const std::string& utf8);
    StructArray createStructArray(ArrayDimensions dims, std::vector<std::string> fields);
    CellArray createCellArray(ArrayDimensions dims);
    ValueObjectArray createValueObjectArray(ArrayDimensions dims, ClassInfo classInfo = {});
    // A value object of the class the class info names; TypeMismatchException
    // for an empty class info, which names none.
    ValueObject createValueObject(const ClassInfo& classInfo);
    ValueObject createEnumerationObject(const ClassInfo& classInfo, const std::string& member);
    EnumArray createEnumArray(const TesselClassIdentifier& classId, ArrayDimensions dims,
                              std::vector<std::string> names);
    // A class info of the data-array API's own.
    ClassInfo createClassInfo(const TesselClassIdentifier& id, std::vector<TesselPropertyIdentifier> properties = {});
};

namespace standalone {
class ClientArrayFactory : public ArrayFactory {};
} // namespace standalone

namespace tessel {

// Arrays over native arrays.
class ArrayFactory {
public:
    // An Array over the native array; numeric, logical and char arrays are
    // shared, not copied. The result stands for the native array (keeps its
    // share, and converts back without converting anything) until written,
    // unless a value object sits inside it: value objects change in place,
    // unseen by the arrays that hold them, so such an array converts from
    // what it holds.
    Array createArrayFromQxArray(OwnedQxArray native);
    // An Array that only carries the native array, unconverted, for a value
    // that the conversion it belongs to converts later (reading it through
    // a server factory gives the native array back). Numeric, logical and
    // char arrays are wrapped, and string arrays converted, as any
    // conversion does: nothing inside them waits for the later one.
    Array createDeferredArray(OwnedQxArray native);
    // The native array an Array stands for, or null. Shared with others: for
    // reading, or for storing as a value (a property), never for changing in
    // place; a writer asks a server factory, which hands over its own copy.
    static const qxArray* getQxArray(const Array& array) noexcept;
};

namespace detail {

// The server-side factory that the data-array API hands to the host.
class IServerArrayFactoryImpl {
public:
    virtual ~IServerArrayFactoryImpl() = default;
    // Native array to Array. The two further arguments pass through to
    // nested conversions.
    virtual Array createArrayFromQxArray(const qxArray* native, ObjectIDSet& passThrough,
                                         SerializationContext& context) = 0;
    // Array to native array. The caller owns the result alone and may change
    // it in place without reaching anyone else's value.
    virtual OwnedQxArray createQxArrayFromArray(const Array& array) = 0;
    virtual bool isErrorTolerant() const = 0;
    virtual ::tessel::data::impl::ClassInfoImpl* createClassInfo(const TesselClassIdentifier& id) = 0;
    virtual ::tessel::data::impl::ClassInfoImpl* createClassInfo(const TesselClassIdentifier& id,
                                                                 std::vector<TesselPropertyIdentifier> properties) = 0;
    // The handle registry of one serialization.
    virtual std::shared_ptr<ElementReference> findElementReference(std::uint64_t locationKey) = 0;
    virtual void insertElementReference(std::shared_ptr<ElementReference> reference, std::uint64_t locationKey,
                                        std::int64_t objectId) = 0;
};

} // namespace detail

// What a server factory does while it converts, by name:
//   ServerArrayFactory factory({.serializeHandles = false, .errorTolerant = true});
// The defaults are the strict choices: nothing skipped, nothing hidden.
struct ServerArrayFactorySettings {
    // Handles met while converting a native array get a serialized form,
    // owned by their first reference, so the value can leave its engine
    // (carryOut). Off: live references to the current engine's handles.
    bool serializeHandles = true;
    // The data API's object filter. This host has no filter to apply, and a
    // caller that asked for one must not believe its objects were filtered:
    // a factory with it on is refused (UnSuppportedOperationException, 22).
    bool objectFilter = false;
    // Data-array string arrays become native string arrays. Off: they
    // become char arrays, as older callers read them (a 1-by-1 string a char
    // row, any other shape a cell array of char rows); a missing string has
    // no char form and is refused ("TESSEL:string:MissingNotSupported").
    bool preferStringArray = true;
    // Customization methods receive the older form of the content object.
    // This host has one form of content (object_serialization), so there is
    // nothing to choose: the setting changes nothing.
    bool oldCustomizationContext = false;
    // A property that cannot be read while an object is saved is skipped
    // and the save goes on. Off: the read's error reaches the caller.
    bool errorTolerant = false;
    // Numeric arrays share the native array's storage instead of copying
    // it. This host always does (the share is copied before anyone writes,
    // and arrays of at most 16 bytes are copied at once), so the setting
    // changes nothing.
    bool optimizePODContainers = true;
    // Warnings issued while this factory turns data-array values into
    // native arrays (loading objects) are dropped on the converting thread;
    // the load goes on exactly as it does with them.
    bool suppressDeserializationWarnings = false;
};

// The data-array API's server factory. Object, enumeration, string and
// handle arrays are converted by the in-host service.
class ServerArrayFactory : public detail::IServerArrayFactoryImpl {
public:
    using Settings = ServerArrayFactorySettings;
    // The strict defaults of ServerArrayFactorySettings.
    ServerArrayFactory();
    explicit ServerArrayFactory(const Settings& settings);
    // The data API's own order of the settings.
    ServerArrayFactory(bool serializeHandles, bool objectFilter, bool preferStringArray, bool oldCustomizationContext,
                       bool errorTolerant, bool optimizePODContainers, bool suppressDeserializationWarnings);
    ~ServerArrayFactory() override;

    OwnedQxArray createQxArray(const Array& array) { return createQxArrayFromArray(array); }
    Array createArray(const qxArray* native);

    Array createArrayFromQxArray(const qxArray* native, detail::ObjectIDSet& passThrough,
                                 SerializationContext& context) override;
    OwnedQxArray createQxArrayFromArray(const Array& array) override;
    bool isErrorTolerant() const override { return m_settings.errorTolerant; }
    ::tessel::data::impl::ClassInfoImpl* createClassInfo(const TesselClassIdentifier& id) override;
    ::tessel::data::impl::ClassInfoImpl* createClassInfo(const TesselClassIdentifier& id,
                                                         std::vector<TesselPropertyIdentifier> properties) override;
    std::shared_ptr<detail::ElementReference> findElementReference(std::uint64_t locationKey) override;
    void insertElementReference(std::shared_ptr<detail::ElementReference> reference, std::uint64_t locationKey,
                                std::int64_t objectId) override;

    const Settings& settings() const noexcept { return m_settings; }

private:
    struct Registry;
    Array convertFromQxArray(const qxArray* native, detail::ObjectIDSet& passThrough, SerializationContext& context);
    OwnedQxArray convertToQxArray(const Array& array);
    // The class info of a nested object array, made once per class.
    ClassInfo classInfoOf(const qxArray* native);
    // Runs serialize once on every serialized info of the conversion.
    void serializePendingHandles(detail::ObjectIDSet& passThrough, SerializationContext& context);
    // Strings as char arrays, for a factory that does not prefer string arrays.
    static OwnedQxArray stringsToChars(const Array& strings);
    Settings m_settings;
    std::unique_ptr<Registry> m_registry;
};

} // namespace tessel

} // namespace foundation::tesseldata
