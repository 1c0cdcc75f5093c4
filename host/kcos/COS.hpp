// The class system: classes, objects, members and namespaces (data types live in DataTypes.hpp).
//
// Everything the class system hands out is a COSInterface with an atomic
// count. Objects and their property values belong to the engine thread that
// works on them; the class registry, the type repository and interned names
// are safe from any thread.
#pragma once

#include "host/kcos/DataTypes.hpp"
#include "host/kcos/Interned.hpp"
#include "host/qx/qxArray.hpp"

#include <boost/container/small_vector.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/uuid/uuid.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kcos {

// ---------------------------------------------------------------------------
// Members. Every member info answers its name first.
class COSMemberInfo : public COSInterface {
public:
    using COSInterface::COSInterface;
    virtual const char* getName() const = 0;
};

// Property information. The four exclusion queries, in this fixed order:
// transient (never saved), abstract (no storage), constant (fixed by the
// class) and dependent (computed on each read). A property that answers
// false to all four is part of the object's saved and visible state.
class COSPropInfo : public COSMemberInfo {
public:
    using Getter = std::function<OwnedQxArray(COSObject&)>;
    using Setter = std::function<void(COSObject&, const qxArray*)>;
    using DefaultValue = std::function<OwnedQxArray()>;

    struct Definition {
        std::string name;
        std::string type = "any";
        Access getAccess = Access::Public;
        Access setAccess = Access::Public;
        bool transient = false;
        bool abstract = false;
        bool constant = false;
        bool dependent = false;
        bool hidden = false;
        DefaultValue defaultValue; // none: an empty 0-by-0 double
        Getter getter;             // dependent properties compute their value
        Setter validator;          // runs before a value is stored; may throw
    };

    COSPropInfo(Definition definition, COSClass* definingClass, COSDataTypePtr type, bool dynamic);

    const char* getName() const override { return m_spec.name.c_str(); }
    const COSInternedBase& getInternedName() const noexcept { return m_name; }
    const COSDataTypePtr& getDataType() const noexcept { return m_type; }
    // The type's name, held by the type this property holds: valid while the
    // property is. A reference, so that reading it per property writes no
    // count shared by every thread.
    const COSInternedBase& getDataTypeId() const noexcept;
    Access getGetAccess() const noexcept { return m_spec.getAccess; }
    Access getSetAccess() const noexcept { return m_spec.setAccess; }
    bool isHidden() const noexcept { return m_spec.hidden; }
    bool isDynamic() const noexcept { return m_dynamic; }

    bool isTransient() const noexcept { return m_spec.transient; }
    bool isAbstract() const noexcept { return m_spec.abstract; }
    bool isConstant() const noexcept { return m_spec.constant; }
    bool isDependent() const noexcept { return m_spec.dependent; }

    COSClass* getDefiningClass() const noexcept { return m_definingClass; }
    const Definition& definition() const noexcept { return m_spec; }
    OwnedQxArray makeDefaultValue() const;
    // The property's place among the defining class's properties. A class
    // lists its superclasses' properties first, in their order, so a class
    // derived along one line keeps it at the same place: the first place
    // to look.
    std::size_t slotHint() const noexcept { return m_slotHint; }
    void setSlotHint(std::size_t slot) noexcept { m_slotHint = slot; }

private:
    Definition m_spec;
    COSInternedBase m_name;
    COSClass* m_definingClass; // null for dynamic properties
    COSDataTypePtr m_type;
    bool m_dynamic;
    std::size_t m_slotHint = 0;
};

// Dynamic properties: created on demand and inserted into one object.
class COSGenericProp {
public:
    static COSInterfacePtr createNewDynamicProp(const COSInternedBase& name, const COSInternedBase& dataType,
                                                const COSInternedBase& unused);
};

class COSMethodSignature {
public:
    static std::shared_ptr<COSMethodSignature> createMethodSignature(std::vector<COSInternedBase> inputs,
                                                                     std::vector<COSInternedBase> outputs = {});
    // The same, kept for the life of the process and handed out without a
    // count: for a function that every thread running requests asks for
    // its signature, where a counted one would have each of them write the
    // one count they all share.
    static std::shared_ptr<COSMethodSignature> createLastingMethodSignature(std::vector<COSInternedBase> inputs,
                                                                            std::vector<COSInternedBase> outputs = {});
    const std::vector<COSInternedBase>& inputs() const noexcept { return m_inputs; }
    const std::vector<COSInternedBase>& outputs() const noexcept { return m_outputs; }
    std::size_t numberOfOutputs() const noexcept { return m_outputs.size(); }

private:
    std::vector<COSInternedBase> m_inputs;
    std::vector<COSInternedBase> m_outputs;
};
using COSMethodSignaturePtr = std::shared_ptr<COSMethodSignature>;

// Method information. Derived classes give the name, signature and body;
// the rest has the class system's defaults.
class COSMethodInfo : public COSMemberInfo {
public:
    COSMethodInfo() : COSMemberInfo(Kind::Method) {}

    virtual const char* getDescription() const { return ""; }
    virtual bool isLookupScope() const { return false; }
    virtual const char* getDetailedDescription() const { return ""; }
    virtual Access getMemberAccess() const { return Access::Public; }
    virtual Access getExtendedAccess() const { return Access::Public; }
    virtual COSMethodSignaturePtr getSignature() const = 0;
    // Runs the method. Inputs are borrowed; outputs receive owned arrays.
    virtual void invoke(const COSClient& client, const std::vector<const qxArray*>& inputs, int nargout,
                        std::vector<OwnedQxArray>& outputs) = 0;
    virtual bool isFirstArgDispatch() const { return false; }
    virtual bool isStatic() const { return true; }
    virtual bool isAbstract() const { return false; }
    virtual bool isHiddenFromListing() const { return false; }
    virtual bool isInternalFunction() const { return false; }
    virtual bool isDestructible() const { return true; }
    virtual bool isLocked() const { return false; }
    virtual bool isExplicit() const { return false; }
    virtual bool doesMethodOverrideAllSignatures() const { return false; }

    std::size_t getNumberOfOutputs() const;
    COSClass* getDefiningClass() const noexcept { return m_definingClass; }
    void setDefiningClass(COSClass* cls) noexcept { m_definingClass = cls; }

    // The class system allocates and frees member infos itself.
    static void* operator new(std::size_t size);
    static void operator delete(void* p) noexcept;

private:
    COSClass* m_definingClass = nullptr;
};

// A method whose body is a function; what classes defined through
// ClassBuilder use.
class COSFunctionMethod : public COSMethodInfo {
public:
    using Body =
        std::function<void(const COSClient&, const std::vector<const qxArray*>&, int, std::vector<OwnedQxArray>&)>;
    COSFunctionMethod(std::string name, bool isStatic, std::size_t nargout, Body body, Access access);

    const char* getName() const override { return m_name.c_str(); }
    COSMethodSignaturePtr getSignature() const override { return m_signature; }
    void invoke(const COSClient& client, const std::vector<const qxArray*>& inputs, int nargout,
                std::vector<OwnedQxArray>& outputs) override;
    bool isStatic() const override { return m_static; }
    Access getMemberAccess() const override { return m_access; }

private:
    std::string m_name;
    bool m_static;
    COSMethodSignaturePtr m_signature;
    Body m_body;
    Access m_access;
};

// An event a class declares. Neither a property nor a method: a member a
// property walk must not mistake for a property.
class COSEventInfo : public COSMemberInfo {
public:
    COSEventInfo(std::string name, COSClass* definingClass)
        : COSMemberInfo(Kind::Event), m_name(std::move(name)), m_definingClass(definingClass) {}
    const char* getName() const override { return m_name.c_str(); }
    COSClass* getDefiningClass() const noexcept { return m_definingClass; }

private:
    std::string m_name;
    COSClass* m_definingClass;
};

// An enumeration member's information.
class COSEnumInfo {
public:
    COSEnumInfo(std::string name, std::size_t ordinal) : m_name(std::move(name)), m_ordinal(ordinal) {}
    virtual ~COSEnumInfo() = default;
    virtual const char* getName() const { return m_name.c_str(); }
    std::size_t ordinal() const noexcept { return m_ordinal; }

private:
    std::string m_name;
    std::size_t m_ordinal;
};

// ---------------------------------------------------------------------------
// Save and load customization entries of a class.
class COSSaveCustomization {
public:
    explicit COSSaveCustomization(const COSClass* cls) noexcept : m_class(cls) {}
    // Runs the class's save hook on the object. Fills the output value (a
    // handle the caller releases) and its data type; answers whether the
    // result differs in type from the object. Without a save hook (or for
    // something that is no object) there is no output: 0, no type, false,
    // and the object is saved as it is.
    bool run(COSInterface* object, COSValueHandle& output, COSDataTypePtr& outputType) const;

private:
    const COSClass* m_class;
};

class COSLoadCustomization {
public:
    explicit COSLoadCustomization(const COSClass* cls) noexcept : m_class(cls) {}
    // Runs the class's load hook with the object and an input (a saved
    // structure, the value a save hook returned, or the object itself).
    void run(COSInterfacePtr& object, const qxArray* input, const COSInternedBase& dataType) const;
    // Whether the class has a load hook of its own or of a mixin. Without
    // one, run() only restores the properties that a saved structure names.
    bool hasHook() const;
    // Completes the load of the object.
    void complete(COSInterfacePtr& object, int flags) const;

private:
    const COSClass* m_class;
    // Whether a mixin brings a load customization, as of a generation of
    // the registrations: (generation << 1) | found. Every loaded element
    // asks, from every thread at once, and registrations are rare, so the
    // answer is kept here and read without the registrations' lock.
    mutable std::atomic<std::uint64_t> m_mixinMemo{0};
};

// Load customization that a mixin brings to every class derived from it; it
// runs in place of the class's own load hook. The serialization-
// customization library registers the one of its element mixin.
using MixinLoadCustomization = std::function<void(const COSClass& cls, COSInterfacePtr& object, const qxArray* input)>;
void registerMixinLoadCustomization(const COSInternedBase& mixin, MixinLoadCustomization run);

// ---------------------------------------------------------------------------
class COSClass : public COSInterface {
public:
    struct Hooks;
    COSClass(std::string name, COSInternedBase interned);
    ~COSClass() override;

    // The class of that name, or null.
    static COSClass* getClass(const COSInternedBase& name);

    const std::string& getName() const noexcept { return m_name; }
    const COSInternedBase& getInternedName() const noexcept { return m_interned; }
    COSInternedBase getId() const noexcept { return m_interned; }

    // One call per member: first every property in class order (the
    // properties of each superclass, in declaration order, depth first,
    // each once, then the class's own), then the other members (methods
    // and events) in the same order. Visitors after properties alone must
    // tell the kinds apart.
    void accept(COSVisitor<COSInterface*>& visitor) const;
    const std::vector<COSPropInfo*>& allProperties() const noexcept { return m_allProperties; }

    // True for the class itself and every class above it.
    bool isDerivedFrom(const COSInternedBase& name) const noexcept;
    bool isSubclassOf(const COSInternedBase& name) const noexcept { return isDerivedFrom(name); }
    const std::vector<COSClass*>& superclasses() const noexcept { return m_superclasses; }
    bool isHandle() const noexcept;
    bool isEnumeration() const noexcept { return !m_enumMembers.empty() || m_isEnumeration; }
    bool isHeterogeneous() const noexcept;
    bool isSubclassOfBuiltin() const noexcept { return m_builtinBase != qxUNKNOWN_CLASS; }
    bool isConstructOnLoad() const noexcept { return m_constructOnLoad; }
    // Part of a library that cannot run concurrently: refused on pool threads.
    bool isNonConcurrent() const noexcept { return m_nonConcurrent; }

    COSInterfacePtr findEnumerationMember(const COSInternedBase& name) const;
    const std::vector<COSInterfacePtr>& enumerationMembers() const noexcept { return m_enumMembers; }

    // The property of that name as the class sees it: its own first, then
    // its superclasses' in class order.
    COSInterface* findProperty(const COSInternedBase& name) const noexcept;
    // The methods of that name, the class's own first, then each
    // superclass's (each class once, however many paths lead to it).
    std::vector<COSInterface*> findMethods(const COSInternedBase& name) const;
    // The first of findMethods, or null, without making the list.
    COSInterface* findFirstMethod(const COSInternedBase& name) const;
    // The class of that name among this class and those above it, or null.
    // The class an object was made with, not the registry's: a superclass
    // undefined and defined again under its name is another class, and the
    // object's members are still those of the one it derives from.
    const COSClass* ancestorNamed(const COSInternedBase& name) const noexcept;

    // New instance: defaults not set until prepared; the two preparation
    // steps set defaults and then run the class's constructor.
    COSInterfacePtr newInstance() const;
    void prepareNewInstance(COSInterface* object) const;
    void constructNewInstance(COSInterface* object) const;

    // Bare instance for loading: no constructor runs. Set up by the class,
    // then by the object itself, then completed by the class.
    COSInterfacePtr bareInstance() const;
    void setupBareInstance(COSInterface* object) const;
    void completeBareInstance(COSInterface* object) const;

    const COSSaveCustomization& getSaveCustomization() const noexcept { return m_save; }
    const COSLoadCustomization& getLoadCustomization() const noexcept { return m_load; }

    const Hooks& hooks() const noexcept { return *m_hooks; }
    std::optional<std::size_t> slotOf(const COSPropInfo* prop) const noexcept;
    const std::optional<Orrery::TesselComponents::ComponentIdentifier>& package() const noexcept;

private:
    friend class ClassBuilder;
    friend class ClassRegistry;
    friend void undefineClass(const std::string& fullName);

    // Never changes: object arrays of the class refer to this text.
    const std::string m_name;
    COSInternedBase m_interned;
    std::vector<COSClass*> m_superclasses; // kept alive by m_superRefs
    std::vector<COSInterfacePtr> m_superRefs;
    // Counted like every member, so a COSInterfacePtr to one shares it.
    std::vector<boost::intrusive_ptr<COSPropInfo>> m_ownProperties;
    std::vector<COSPropInfo*> m_allProperties; // class order, with inherited
    std::vector<COSInterfacePtr> m_methods;    // own methods
    std::vector<COSInterfacePtr> m_events;     // own events
    std::vector<COSInterface*> m_otherMembers; // methods and events, class order
    std::vector<COSInterfacePtr> m_enumMembers;
    std::vector<COSInternedBase> m_ancestors; // self and every superclass
    // Self and every class above it, each once, in the order a depth-first
    // walk of the superclasses meets them first: member lookups walk this
    // instead of every path of the inheritance graph, which a lattice of
    // diamonds makes exponential in its height.
    std::vector<const COSClass*> m_lineage;
    bool m_isEnumeration = false;
    bool m_handle = false;
    bool m_constructOnLoad = false;
    bool m_nonConcurrent = false;
    qxClassID m_builtinBase = qxUNKNOWN_CLASS;
    std::unique_ptr<Hooks> m_hooks;
    std::unique_ptr<std::optional<Orrery::TesselComponents::ComponentIdentifier>> m_package;
    COSSaveCustomization m_save;
    COSLoadCustomization m_load;
};

// ---------------------------------------------------------------------------
class COSObject : public COSInterface {
public:
    explicit COSObject(const COSClass* cls);
    ~COSObject() override;

    COSClass* getClass() const noexcept { return m_class; }

    bool isDeleted() const noexcept { return m_deleted; }
    // The second validity test: false until the object is fully built.
    bool isInvalid() const noexcept { return !m_valid; }
    void markDeleted() noexcept;
    void markValid(bool valid = true) noexcept { m_valid = valid; }
    // The object's own set-up between the class's two set-up calls of a
    // bare instance; the class refuses to complete an object without it.
    void setupForLoad() noexcept { m_setUpForLoad = true; }
    bool isSetUpForLoad() const noexcept { return m_setUpForLoad; }

    // Property lookup by name: the class's properties, then dynamic ones.
    COSInterface* findProperty(const COSInternedBase& name) const noexcept;

    // A value handle with one share taken for the caller, who releases it
    // with releaseProperty. The client must pass the property's get access.
    COSValueHandle getProperty(COSInterface* member, const COSClient& client);
    void releaseProperty(COSValueHandle value, const COSClient& client) noexcept;
    // Stores a value after the client's set access, the type and the
    // validator accepted it.
    void setProperty(COSInterface* member, const qxArray* value, const COSClient& client);

    // Direct storage access for the class system itself.
    const qxArray* storedValue(const COSPropInfo* prop) const noexcept;
    void storeValue(const COSPropInfo* prop, OwnedQxArray value);

    // Dynamic properties, in insertion order.
    const std::vector<COSInterfacePtr>& dynamicProperties() const noexcept { return m_dynamicProps; }
    void insertDynamicProperty(COSInterfacePtr prop);

    // Enumeration members know their member information.
    const COSEnumInfo* enumInfo() const noexcept { return m_enumInfo.get(); }
    void setEnumInfo(std::unique_ptr<COSEnumInfo> info) { m_enumInfo = std::move(info); }

    // Native data that an object of a wrapping class carries.
    void* getWrappedData(const COSClass* of) const noexcept;
    void setWrappedData(std::shared_ptr<void> data) { m_wrapped = std::move(data); }
    // The native array an object of a wrapping class stands for, or null.
    const qxArray* underlyingArray() const noexcept { return m_underlying.get(); }
    void setUnderlyingArray(OwnedQxArray array) noexcept { m_underlying = std::move(array); }

    // An independent copy: same class, copies of every value.
    COSInterfacePtr copy() const;
    // Replaces each stored value (class and dynamic properties alike) for
    // which `replace` gives an array; the others stay.
    void replaceValues(const std::function<OwnedQxArray(const qxArray&)>& replace);

private:
    friend class COSClass;
    friend class ClassBuilder;
    std::size_t slotFor(const COSPropInfo* prop) const;
    // Stores into a slot slotFor gave.
    void storeAt(std::size_t slot, OwnedQxArray value);

    // First, so that they sit beside the count in the base's tail padding:
    // a handle conversion takes a count and asks whether the object was
    // deleted, and should touch one cache line of the object for both.
    bool m_deleted = false;
    bool m_valid = false;
    bool m_setUpForLoad = false;
    COSClass* m_class;
    COSInterfacePtr m_classRef;
    // Parallel to the class's allProperties. Most classes have a few
    // properties: their values sit inside the object, one allocation less
    // for every object made.
    boost::container::small_vector<OwnedQxArray, 8> m_values;
    std::vector<COSInterfacePtr> m_dynamicProps;
    std::vector<OwnedQxArray> m_dynamicValues;
    std::unique_ptr<COSEnumInfo> m_enumInfo;
    std::shared_ptr<void> m_wrapped;
    OwnedQxArray m_underlying;
};

// Iterates the dynamic properties of an object.
class COSIterator {
public:
    explicit COSIterator(const COSObject& object) noexcept : m_items(&object.dynamicProperties()) {}
    bool done() const noexcept { return m_pos >= m_items->size(); }
    COSInterface* current() const noexcept { return (*m_items)[m_pos].get(); }
    void next() noexcept { ++m_pos; }

private:
    const std::vector<COSInterfacePtr>* m_items;
    std::size_t m_pos = 0;
};

// ---------------------------------------------------------------------------
// Namespaces hold functions that engines call by their full name. Engines
// look functions up while other threads add them, so each namespace guards
// its own lists.
class COSNamespace : public COSInterface {
public:
    explicit COSNamespace(std::string fullName) : COSInterface(Kind::Namespace), m_fullName(std::move(fullName)) {}
    const std::string& fullName() const noexcept { return m_fullName; }

    COSNamespace* innerNamespace(const std::string& name);           // created on first use
    COSNamespace* findInnerNamespace(const std::string& name) const; // null when there is none
    // Adds a function; the namespace owns it. A function of the same name is
    // replaced.
    void addMethod(COSMethodInfo* method, int flags, int scope);
    COSMethodInfo* findMethod(const std::string& name) const;
    // The same, kept alive for the caller even if it is replaced meanwhile.
    boost::intrusive_ptr<COSMethodInfo> acquireMethod(const std::string& name) const;

private:
    mutable std::mutex m_mutex;
    std::string m_fullName;
    std::vector<COSInterfacePtr> m_inner;
    std::vector<COSInterfacePtr> m_methods;
};

// The function of a full name such as "a.b.f", or null.
COSMethodInfo* findFunction(const std::string& fullName);
// The same, kept alive for the caller (what an engine runs).
boost::intrusive_ptr<COSMethodInfo> acquireFunction(const std::string& fullName);
// Changes whenever a function is added to a namespace, so that whoever keeps
// looked-up functions knows when to look again.
std::uint64_t functionRegistryVersion() noexcept;

// ---------------------------------------------------------------------------
// Interruption of the current operation (Ctrl-C in the engine): the next
// property write on this thread throws InterruptException.
} // namespace kcos

namespace Orrery::System {
class InterruptException : public std::exception {
public:
    const char* what() const noexcept override { return "Operation interrupted"; }
};
void requestInterrupt() noexcept;
bool consumeInterrupt() noexcept;
} // namespace Orrery::System
