// Reading and writing single properties of class-system objects without
// access checks, and copying an object's listed properties into a value
// object while saving.
#pragma once

#include "host/kcos/COS.hpp"
#include "host/tesseldata/Factories.hpp"
#include "objects/ListedPropertyVisitor.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace foundation::extdata::matrix_data {

// The interned name of the class system's "any" data type, which takes every
// value: the type properties are read as, and the type a load hook is given.
const kcos::COSInternedBase& anyType();

// A property value as a native array of the property's declared type; null
// for an "any" property without a value.
OwnedQxArray convertPropertyValue(const kcos::COSPropInfo& property, kcos::COSValueHandle value);

// Whether the class derives from the element-serialization mixin (its
// objects are saved and loaded through serialization content).
bool hasElementMixin(const kcos::COSClass& cls);

// The class that defines the property, as the class system names it (may be
// empty).
std::string definingClassNameOf(const foundation::tesseldata::TesselPropertyIdentifier& identifier);

// The property member; EInvalidKCOSProperty when there is none, and
// "TESSEL:tessel_data_array:unrelatedDefiningClass" when the identifier
// names a class that the object's class does not derive from.
kcos::COSInterface* findPropertyInfo(const kcos::COSInterfacePtr& object, const std::string& className,
                                     const foundation::tesseldata::TesselPropertyIdentifier& identifier);

foundation::tesseldata::Array readPropertyValue(const kcos::COSInterfacePtr& object, const std::string& className,
                                                const foundation::tesseldata::TesselPropertyIdentifier& identifier);
// The same read for a bare property name (no class in it), as an
// identifier made from that name would find it: the object's own property.
foundation::tesseldata::Array readPropertyValue(const kcos::COSInterfacePtr& object, std::string_view propertyName);

// What a tolerant property write did.
enum class PropertyWrite {
    // The value is in the property.
    Stored,
    // The class system refused the value and the refusal was tolerated: the
    // property keeps what it held.
    RefusalTolerated,
    // No such property, or one that cannot be set (constant, dependent):
    // nothing was tried.
    Skipped,
};

// Sets a property whatever its set access, tolerantly, as loading needs it.
// Refusals that must end a load (an interruption, a thread-pool refusal)
// raise instead.
PropertyWrite setPropertyValue(const kcos::COSInterfacePtr& object, const std::string& className,
                               const foundation::tesseldata::TesselPropertyIdentifier& identifier, const qxArray* value,
                               const std::string& dataTypeName, bool isDynamic);

// Sets a property whatever its set access, or raises: a null value raises
// "TESSEL:tessel_data_array:emptyPropertyValue", a missing property
// "TESSEL:loadsave:noSuchProperty", and a value the class system refuses
// the class system's own user error. What a property reference's
// assignment uses: its caller must learn that nothing was written.
void assignPropertyValue(const kcos::COSInterfacePtr& object, const std::string& className,
                         const foundation::tesseldata::TesselPropertyIdentifier& identifier, const qxArray* value);

// A native array of a value, for storing (as a property value) or reading,
// never for changing in place: the native array the value stands for when
// there is one, shared; otherwise the factory's conversion. Storing shares
// what nobody may write in place (the writers refuse shared arrays, and a
// conversion hands its caller a copy of its own), so a loaded object and the
// object it was saved from share their numbers and strings.
OwnedQxArray nativeValueOf(const foundation::tesseldata::Array& value,
                           foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory);

// A property value read from an object as the system client, released
// through the object (as the system client) when the holder goes, however
// the reader leaves.
class SystemPropertyValue {
public:
    explicit SystemPropertyValue(kcos::COSObject& object) noexcept : m_object(&object) {}
    SystemPropertyValue(const SystemPropertyValue&) = delete;
    SystemPropertyValue& operator=(const SystemPropertyValue&) = delete;
    ~SystemPropertyValue();

    // Reads the member's value; a failed read leaves the value 0.
    void read(kcos::COSInterface* member);
    kcos::COSValueHandle handle() const noexcept { return m_value; }

private:
    kcos::COSObject* m_object;
    kcos::COSValueHandle m_value = 0;
};

// The number of object saves in progress on this thread that are converting
// what the object holds: property visits of CreateClientPropVisitor, and
// saves of classes with the element mixin. Nested objects raise it.
std::uint32_t saveRecursionDepth() noexcept;
inline constexpr std::uint32_t SAVE_RECURSION_LIMIT = 500;

// One level of object nesting while saving: raises the thread's save
// counter while it lives, and lowers it again on every exit (a counter
// already reset at the limit stays at 0 while the nested levels unwind).
class SaveNestingLevel {
public:
    SaveNestingLevel() noexcept;
    ~SaveNestingLevel();
    SaveNestingLevel(const SaveNestingLevel&) = delete;
    SaveNestingLevel& operator=(const SaveNestingLevel&) = delete;

    // Past SAVE_RECURSION_LIMIT: resets the counter to 0 and raises
    // EInfiniteRecursionInSerializationOfClass naming the class.
    void refuseBeyondLimit(const std::string& className) const;
};

// How many property identifiers a thread keeps for saving and walking, one
// per slot.
inline constexpr std::size_t propertyIdentifierSlots = 256;

// How the identifier of a class-defined property names its defining class:
// as the data-array API's class identifier (with its package, as a save
// writes it), or by the class system's name of the class (as a property
// walk shows it).
enum class MemberClassNaming : unsigned char { Identifier = 0, HostName = 1 };

// The identifier of a class-defined property. Saves and walks make the same
// few over and over; identifiers never change once made (one that is given
// a class info copies itself first), so each thread keeps those of the
// properties it met last, one slot per member address, and a slot holds its
// member so that the address cannot be reused by another property while the
// slot names it. A copy is returned: nested saves may take the slot over.
foundation::tesseldata::TesselPropertyIdentifier identifierOfMember(kcos::COSInterface* member,
                                                                    const kcos::COSPropInfo& info,
                                                                    MemberClassNaming naming);

// The identifier a text names, as TesselPropertyIdentifier(text) parses it
// ("Class.name" or a plain name). Element customization names the same few
// properties for every element it saves or loads, so each thread keeps the
// identifiers of the texts it met last, one slot per hash of the text.
// Identifiers never change once made (one that is given a class info copies
// itself first), so a kept one is handed out as a copy.
foundation::tesseldata::TesselPropertyIdentifier identifierOfText(const std::string& text);

namespace tessel_array_helpers {

// Copies every listed property of an object into a value object.
class CreateClientPropVisitor : public ListedPropertyVisitor {
public:
    CreateClientPropVisitor(foundation::tesseldata::ValueObject* valueObject, kcos::COSInterfacePtr object,
                            foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory,
                            foundation::tesseldata::tessel::detail::ObjectIDSet& passThrough,
                            foundation::tesseldata::SerializationContext& context)
        : m_valueObject(valueObject),
          m_object(std::move(object)),
          m_factory(factory),
          m_passThrough(&passThrough),
          m_context(&context) {}

private:
    void visitListed(kcos::COSInterface* member, const kcos::COSPropInfo& info) override;

    foundation::tesseldata::ValueObject* m_valueObject;
    kcos::COSInterfacePtr m_object;
    foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* m_factory;
    foundation::tesseldata::tessel::detail::ObjectIDSet* m_passThrough;
    foundation::tesseldata::SerializationContext* m_context;
};

} // namespace tessel_array_helpers

} // namespace foundation::extdata::matrix_data
