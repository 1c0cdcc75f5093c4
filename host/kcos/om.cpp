// The om* operations of the class system over native object arrays.
#include "host/kcos/om.hpp"

#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/Errors.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

using kcos::COSClass;
using kcos::COSInterfacePtr;
using kcos::COSInternedBase;
using kcos::COSObject;
using kcos::internal::makeInterned;

namespace {

// Looks the class up by its interned name and raises "undefinedClass" with the name's text when
// none is defined, so callers never get null back.
COSClass* requireClass(const COSInternedBase& name) {
    COSClass* cls = COSClass::getClass(name);
    if (!cls) kcos::detail::raise("undefinedClass", {name.str()});
    return cls;
}

// Null, or an array of any storage other than objects, raises "invalidArgument"; callers that pass
// this check may read the array's object elements.
void requireObjectArray(const qxArray* a) {
    if (!a || qx::detail::storageOf(a) != qxStorage::Objects)
        kcos::detail::raise("invalidArgument", {std::string("not an array of class-system objects")});
}

// The index is a zero-based linear index over all elements. For example, a 2x3 array has n = 6, so
// index 6 raises "indexOutOfRange" with "6" and "6".
void checkIndex(const qxArray* a, std::size_t index) {
    const std::size_t n = qxGetNumberOfElements(a);
    if (index >= n) kcos::detail::raise("indexOutOfRange", {std::to_string(index), std::to_string(n)});
}

// The object an operation needs, or the class system's error naming the
// operation and its argument. The empty pointer is the usual cause: an
// element of an object array made without objects (omCreateKCOSArray, the
// service's createObjectQxArray) holds none until one is stored.
COSObject* requireObjectArgument(const COSInterfacePtr& object, const char* operation, const char* argument) {
    // cosiToObject answers null both for the empty pointer and for members of other kinds; the
    // message tells these two cases apart by testing the pointer itself.
    if (COSObject* obj = kcos::cosiToObject(object.get())) return obj;
    kcos::detail::raise("invalidArgument",
                        {std::string(operation) + ": the " + argument + " argument " +
                         (object ? "is not an object (a class member or metadata item was passed)"
                                 : "is empty (an element of an object array holds no object until one is stored; "
                                   "store an object in it first)")});
}

// Null when the array holds no class (it was made without a name) or holds something that is not a
// class.
COSClass* classOfArray(const qxArray* a) { return kcos::cosiToClass(qx::detail::objectClass(a).get()); }

qxArray* createArrayOf(std::size_t ndim, const std::size_t* dims, const COSInternedBase& name) {
    // An empty name makes a classless object array with an empty class name; slotFor lets any
    // object into such an array.
    if (!name) return qx::detail::createObjectArray(ndim, dims, nullptr, std::string());
    COSClass* cls = requireClass(name);
    // Otherwise the array records both the class and its name. An unknown name raises before
    // anything is created.
    return qx::detail::createObjectArray(ndim, dims, COSInterfacePtr(cls), qx::ClassName::ofHeldClass(cls->getName()));
}

} // namespace

COSInternedBase omGetCOSClassID(const qxArray* a) {
    // Answers the empty name, rather than raising, for null, for non-object arrays and for
    // classless object arrays.
    if (!a || qx::detail::storageOf(a) != qxStorage::Objects) return {};
    COSClass* cls = classOfArray(a);
    return cls ? cls->getInternedName() : COSInternedBase();
}

// True for every object array, a classless one too.
bool omIsKCOS(const qxArray* a) { return a && qx::detail::storageOf(a) == qxStorage::Objects; }

qxArray* omCreateKCOSArray(std::size_t ndim, const std::size_t* dims, const COSInternedBase& cls) {
    return createArrayOf(ndim, dims, cls);
}

qxArray* omCreateKCOSMatrix(std::size_t m, std::size_t n, const COSInternedBase& cls) {
    // For example, m = 2 and n = 3 give a 2x3 array whose elements hold no object.
    const std::size_t dims[] = {m, n};
    return createArrayOf(2, dims, cls);
}

qxArray* omCreateKCOSBuiltinBasedMatrix(std::size_t m, std::size_t n, const COSInternedBase& cls) {
    // omIsSubclassOfBuiltin is false for an unknown class as well, so an undefined name raises
    // "invalidArgument" here rather than "undefinedClass".
    if (!omIsSubclassOfBuiltin(cls)) kcos::detail::raise("invalidArgument", {cls.str() + " is not builtin-based"});
    return omCreateKCOSMatrix(m, n, cls);
}

qxArray* omCreateKCOSScalar(const COSInterfacePtr& object) {
    COSObject* obj = requireObjectArgument(object, "omCreateKCOSScalar", "object");
    const std::size_t dims[] = {1, 1};
    // The array takes the object's own class, not one of its superclasses.
    qxArray* a = qx::detail::createObjectArray(2, dims, COSInterfacePtr(obj->getClass()),
                                               qx::ClassName::ofHeldClass(obj->getClass()->getName()));
    // The slot holds the pointer that was passed, so the array shares this object rather than a
    // copy of it.
    qx::detail::objectElements(a)[0] = object;
    return a;
}

bool omIsSubclassOfBuiltin(const COSInternedBase& cls) {
    COSClass* c = COSClass::getClass(cls);
    return c && c->isSubclassOfBuiltin();
}

// Returns a counted share, so the caller keeps the element even if the slot changes later. The
// reference from omArrayElement is good only while the slot is unchanged.
COSInterfacePtr omGetArrayElement(const qxArray* a, std::size_t index) { return omArrayElement(a, index); }

const COSInterfacePtr& omArrayElement(const qxArray* a, std::size_t index) {
    requireObjectArray(a);
    checkIndex(a, index);
    return qx::detail::objectElements(a)[index];
}

COSInterfacePtr omGetLiveArrayElement(const qxArray* a, std::size_t index) {
    COSInterfacePtr element = omGetArrayElement(a, index);
    COSObject* obj = kcos::cosiToObject(element.get());
    // A deleted object reads as the empty pointer. Elements that are not objects, such as
    // enumeration members, come back as they are.
    return obj && obj->isDeleted() ? COSInterfacePtr() : element;
}

namespace {

// The slot `index` of the object array `a`, once `object` (empty, or an
// object of the array's class or a subclass) may go there.
COSInterfacePtr& slotFor(qxArray* a, std::size_t index, const COSInterfacePtr& object) {
    requireObjectArray(a);
    checkIndex(a, index);
    // An empty pointer skips the type check, so any slot can be cleared.
    if (object) {
        COSObject* obj = requireObjectArgument(object, "omSetArrayElement", "object");
        COSClass* arrayClass = classOfArray(a);
        // A classless array takes any object. Otherwise the object's class must be derived from
        // the array's class, or both classes must be heterogeneous, even when they are unrelated.
        const bool fits = !arrayClass || obj->getClass()->isDerivedFrom(arrayClass->getInternedName()) ||
                          (arrayClass->isHeterogeneous() && obj->getClass()->isHeterogeneous());
        if (!fits) kcos::detail::raise("incompatibleType", {obj->getClass()->getName(), arrayClass->getName()});
    }
    // Only the slot is returned here; the caller stores into it, so a failed check leaves the
    // element as it was.
    return qx::detail::objectElements(a)[index];
}

} // namespace

void omSetArrayElement(qxArray* a, std::size_t index, const COSInterfacePtr& object) {
    slotFor(a, index, object) = object;
}

void omSetArrayElement(qxArray* a, std::size_t index, COSInterfacePtr&& object) {
    // std::move only casts. The pointer is moved inside the assignment, after slotFor has checked
    // it.
    slotFor(a, index, object) = std::move(object);
}

void omSetClassOfHeterogeneousArray(qxArray* a) {
    requireObjectArray(a);
    const std::size_t n = qxGetNumberOfElements(a);
    const COSInterfacePtr* elements = qx::detail::objectElements(a);
    std::vector<COSClass*> classes;
    // Collects the distinct classes of the stored objects, in order of first appearance; empty
    // slots and non-object elements are skipped.
    for (std::size_t i = 0; i < n; ++i)
        if (COSObject* obj = kcos::cosiToObject(elements[i].get()))
            if (std::find(classes.begin(), classes.end(), obj->getClass()) == classes.end())
                classes.push_back(obj->getClass());
    // With no objects stored, the array keeps the class it has.
    if (classes.empty()) return;
    // A single class becomes the array's class whether or not it is heterogeneous.
    COSClass* settled = classes.size() == 1 ? classes.front() : nullptr;
    if (!settled) {
        // The most specific class above the first element's class that every
        // element derives from and that may form heterogeneous arrays.
        static const COSInternedBase mixin = makeInterned(kcos::HETEROGENEOUS_MIXIN_NAME);
        // The list starts with the first element's class and grows while it is walked, so nearer
        // superclasses come before farther ones. A class reached by two paths is listed twice, and
        // the first match wins.
        std::vector<COSClass*> candidates{classes.front()};
        for (std::size_t i = 0; i < candidates.size(); ++i)
            for (COSClass* super : candidates[i]->superclasses()) candidates.push_back(super);
        for (COSClass* candidate : candidates) {
            // Classes that do not derive from the mixin are skipped, and so is the mixin itself,
            // so it never becomes the array's class. For example, with B and C both derived from
            // A, and A from the mixin: B fails for C, then A passes.
            if (!candidate->isDerivedFrom(mixin) || candidate->getInternedName() == mixin) continue;
            const bool common = std::all_of(classes.begin(), classes.end(), [&](COSClass* c) {
                return c->isDerivedFrom(candidate->getInternedName());
            });
            if (common) {
                settled = candidate;
                break;
            }
        }
    }
    // No shared class found: raises "notHeterogeneous" with the class names joined by ", ", as in
    // "B, C".
    if (!settled) {
        std::string names;
        for (COSClass* c : classes) names += (names.empty() ? "" : ", ") + c->getName();
        kcos::detail::raise("notHeterogeneous", {names});
    }
    qx::detail::setObjectClass(a, COSInterfacePtr(settled), qx::ClassName::ofHeldClass(settled->getName()));
}

const qxArray* omGetUnderlyingArray(const qxArray* a) {
    // Unwraps only a one-element object array; null, other arrays and larger object arrays come
    // back unchanged.
    if (!a || qx::detail::storageOf(a) != qxStorage::Objects || qxGetNumberOfElements(a) != 1) return a;
    const COSObject* obj = kcos::cosiToObject(qx::detail::objectElements(a)[0].get());
    // An element that is not an object, or an object without an underlying array, also leaves the
    // input as it is.
    return obj && obj->underlyingArray() ? obj->underlyingArray() : a;
}

COSInternedBase omGetEnumerationID(const qxArray* a, std::size_t index) {
    // Raises for a non-object array or an index out of range. An element that is not an
    // enumeration member gives the empty name.
    COSInterfacePtr element = omGetArrayElement(a, index);
    const kcos::COSEnumInfo* info = kcos::cosiToEnum(element.get());
    return info ? makeInterned(info->getName()) : COSInternedBase();
}

void omSetEnumerationElement(qxArray* a, std::size_t index, const COSInternedBase& member) {
    requireObjectArray(a);
    COSClass* cls = classOfArray(a);
    // On a classless array no member can be found, so the error names an empty class.
    COSInterfacePtr found = cls ? cls->findEnumerationMember(member) : COSInterfacePtr();
    if (!found) kcos::detail::raise("noSuchMember", {member.str(), cls ? cls->getName() : std::string()});
    // Storing through omSetArrayElement applies its index and type checks to the found member.
    omSetArrayElement(a, index, found);
}

COSInterfacePtr omCopyInstance(const COSInterfacePtr& object) {
    COSObject* obj = requireObjectArgument(object, "omCopyInstance", "object");
    return obj->copy();
}

qxArray* omDuplicateWithOwnValues(const qxArray* a) {
    // Ownership stays with the local until release, so an error thrown partway through frees the
    // partial copy.
    OwnedQxArray copy(qxDuplicateArray(a));
    // Every array on the list is the copy's own (qxDuplicateArray made cells,
    // structs and object arrays anew, and so does each step below), so its
    // elements may be replaced. A list, not recursion: values nest deeply.
    std::vector<qxArray*> work{copy.get()};
    // Each object copied once: an object held twice, or holding itself
    // through its values, comes back the same way among the copies.
    std::unordered_map<const COSObject*, COSInterfacePtr> copies;
    // Called for each value of a copied object. It gives an empty array for values that cannot
    // hold objects; for a cell, struct or object array it gives a fresh duplicate and queues it,
    // so that duplicate's elements are visited too.
    const auto ownContainer = [&work](const qxArray& value) {
        const qxStorage storage = qx::detail::storageOf(&value);
        if (storage != qxStorage::Cell && storage != qxStorage::Struct && storage != qxStorage::Objects)
            return OwnedQxArray();
        OwnedQxArray own(qxDuplicateArray(&value));
        work.push_back(own.get());
        return own;
    };
    while (!work.empty()) {
        qxArray* next = work.back();
        work.pop_back();
        switch (qx::detail::storageOf(next)) {
        case qxStorage::Cell:
            for (std::size_t i = 0; i < qxGetNumberOfElements(next); ++i)
                if (qxArray* element = qxGetCell(next, i)) work.push_back(element);
            break;
        case qxStorage::Struct:
            for (std::size_t i = 0; i < qxGetNumberOfElements(next); ++i)
                for (int f = 0; f < qxGetNumberOfFields(next); ++f)
                    if (qxArray* field = qxGetField(next, i, qxGetFieldNameByNumber(next, f))) work.push_back(field);
            break;
        case qxStorage::Objects: {
            COSInterfacePtr* elements = qx::detail::objectElements(next);
            for (std::size_t i = 0; i < qxGetNumberOfElements(next); ++i) {
                const COSObject* object = cosiToObject(elements[i].get());
                // Handle objects and enumeration members stay shared between the input and the
                // copy; only other objects are copied.
                if (!object || object->getClass()->isHandle() || object->getClass()->isEnumeration()) continue;
                // The entry exists before its copy's values are walked, so a later meeting with
                // the same object, even through its own values, takes the same copy.
                auto [at, first] = copies.try_emplace(object);
                if (first) {
                    at->second = object->copy();
                    cosiToObject(at->second.get())->replaceValues(ownContainer);
                }
                // Writes into an array on the work list, which is always one of the copy's own,
                // never into the input.
                elements[i] = at->second;
            }
            break;
        }
        default: break; // numbers, strings and the rest hold no object
        }
    }
    return copy.release();
}

qxArray* omConstructObjectWithClient(const COSInternedBase& cls, std::size_t, const qxArray* const*,
                                     const kcos::COSClient&) {
    COSClass* c = requireClass(cls);
    // Enumerations and mixins have no constructor to run.
    if (c->isEnumeration() || c->getName() == kcos::HETEROGENEOUS_MIXIN_NAME) return nullptr;
    // The object is made, then prepared, then constructed, in that order, and is then handed out
    // as a 1x1 array of its own class.
    COSInterfacePtr object = c->newInstance();
    c->prepareNewInstance(object.get());
    c->constructNewInstance(object.get());
    return omCreateKCOSScalar(object);
}

namespace {

// The static method "empty" that every class inherits unless it defines its
// own: an object array of the class with the dimensions given as one
// numeric row, at least one of them 0.
bool callInheritedEmpty(COSClass* c, int nargout, qxArray** outputs, int nargin, const qxArray* const* inputs) {
    // Needs exactly one output and one input of double class; anything else raises
    // "invalidArgument".
    if (nargout != 1 || nargin != 1 || !inputs[0] || qxGetClassID(inputs[0]) != qxDOUBLE_CLASS)
        kcos::detail::raise("invalidArgument", {std::string("empty takes one row of dimensions")});
    const std::size_t n = qxGetNumberOfElements(inputs[0]);
    const double* extents = static_cast<const double*>(qxGetData(inputs[0]));
    std::vector<std::size_t> dims;
    // Every whole double below 2^64 fits a size_t; anything else (a
    // fraction, a negative, a NaN, an infinity, a larger number) is refused
    // before it is converted, which for it would be undefined.
    constexpr double SIZE_LIMIT = 18446744073709551616.0;
    for (std::size_t i = 0; i < n; ++i) {
        // The negated test also refuses a NaN, since every comparison with NaN is false. For
        // example, 2.5 fails the floor test, -1 fails the lower bound and 2^64 fails the upper
        // one.
        if (!(extents[i] >= 0 && extents[i] < SIZE_LIMIT) || extents[i] != std::floor(extents[i]))
            kcos::detail::raise("invalidArgument", {std::string("dimensions must be whole numbers")});
        dims.push_back(static_cast<std::size_t>(extents[i]));
    }
    // For example, [0 3] gives a 0x3 array, while [2 3] and [0] are refused.
    if (dims.size() < 2 || std::find(dims.begin(), dims.end(), std::size_t{0}) == dims.end())
        kcos::detail::raise("invalidArgument", {std::string("empty needs at least two dimensions, one of them 0")});
    outputs[0] = omCreateKCOSArray(dims.size(), dims.data(), c->getInternedName());
    return true;
}

} // namespace

bool omCallMethod(const COSInternedBase& cls, const COSInternedBase& method, const kcos::COSClient& client, int nargout,
                  qxArray** outputs, int nargin, const qxArray* const* inputs, bool) {
    // Answers false, not an error, for an unknown class, when no static method of the name is
    // accessible, or when a method gives too few outputs.
    COSClass* c = COSClass::getClass(cls);
    if (!c) return false;
    static const COSInternedBase emptyName = makeInterned("empty");
    // The inherited empty is used only when the class has no methods of that name at all; a class
    // with any method named "empty" does not get it.
    if (method == emptyName && c->findMethods(method).empty())
        return callInheritedEmpty(c, nargout, outputs, nargin, inputs);
    for (kcos::COSInterface* m : c->findMethods(method)) {
        kcos::COSMethodInfo* info = kcos::cosiToMethod(m);
        // Instance methods and methods this client may not access are passed over; the first
        // static, accessible one runs, and no later one is tried.
        if (!info->isStatic() || !client.mayAccess(info->getMemberAccess(), info->getDefiningClass())) continue;
        // max guards against a negative input count.
        std::vector<const qxArray*> in(inputs, inputs + std::max(nargin, 0));
        std::vector<OwnedQxArray> out;
        info->invoke(client, in, nargout, out);
        // When a method gives too few outputs, the outputs it did make are freed as out goes away,
        // and the caller sees false.
        if (static_cast<int>(out.size()) < nargout) return false;
        // Each output's ownership passes to the caller.
        for (int i = 0; i < nargout; ++i) outputs[i] = out[i].release();
        return true;
    }
    return false;
}

COSInterfacePtr omCreateDeletedHandle(const COSInternedBase& cls) {
    // The object is made without preparing or constructing it and is marked deleted at once;
    // omGetLiveArrayElement reads such an element as empty.
    COSInterfacePtr object = requireClass(cls)->newInstance();
    kcos::cosiToObject(object.get())->markDeleted();
    return object;
}

COSInterfacePtr omWrapData(const COSInternedBase& cls, std::shared_ptr<void> data) {
    // No constructor runs; the object only holds the data and is marked valid.
    COSInterfacePtr object = requireClass(cls)->newInstance();
    COSObject* obj = kcos::cosiToObject(object.get());
    obj->setWrappedData(std::move(data));
    obj->markValid();
    return object;
}

COSInterfacePtr omWrapArray(const COSInternedBase& cls, OwnedQxArray array) {
    // A null array raises before any object is made.
    if (!array) kcos::detail::raise("invalidArgument", {std::string("a wrapped array is required")});
    COSInterfacePtr object = requireClass(cls)->newInstance();
    COSObject* obj = kcos::cosiToObject(object.get());
    obj->setUnderlyingArray(std::move(array));
    obj->markValid();
    return object;
}

void omSetPropertyWithNoPermissionCheck(const COSInterfacePtr& object, const COSInternedBase& definingClass,
                                        const COSInternedBase& property, const qxArray* value) {
    COSObject* obj = requireObjectArgument(object, "omSetPropertyWithNoPermissionCheck", "object");
    // A pending interrupt is taken, and thrown, before any lookup or change.
    if (Orrery::System::consumeInterrupt()) throw Orrery::System::InterruptException();
    kcos::COSInterface* member = nullptr;
    // An empty defining class, or the object's own class, means the property is looked up on the
    // object itself.
    if (definingClass && definingClass != obj->getClass()->getInternedName()) {
        // The object's own superclass of that name first: one defined again
        // under the name since has none of the object's members.
        const COSClass* defining = obj->getClass()->ancestorNamed(definingClass);
        // Falls back to the class now defined under the name when the object has no ancestor of
        // that name.
        if (!defining) defining = COSClass::getClass(definingClass);
        if (defining) member = defining->findProperty(property);
    } else {
        member = obj->findProperty(property);
    }
    if (!member) kcos::detail::raise("noSuchProperty", {property.str(), obj->getClass()->getName()});
    // The system client passes every access check, so private and protected properties can be set.
    obj->setProperty(member, value, kcos::getSystemClient());
}

// ---- namespaces ----------------------------------------------------------------
namespace {

// The mutex guards the list of roots and also every walk into inner namespaces below.
struct Namespaces {
    std::mutex mutex;
    std::vector<COSInterfacePtr> roots;
};

Namespaces& namespaces() {
    static auto* n = new Namespaces;
    return *n;
}

// The parts of a dotted name; empty when a part is empty.
std::vector<std::string> namespacePath(const std::string& name) {
    // For example, "a.b" gives {"a", "b"}, while "", ".a", "a." and "a..b" give an empty list.
    std::vector<std::string> parts;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t dot = name.find('.', pos);
        parts.push_back(name.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos));
        if (parts.back().empty()) return {};
        if (dot == std::string::npos) return parts;
        pos = dot + 1;
    }
}

// Only the two functions at the end store and read this flag; it starts false.
std::atomic<bool> kcosUsingUSM{false};

} // namespace

kcos::COSNamespace* omGetNamespace(const char* name) {
    // A dotted name means the inner path below its first part: "a.b" and
    // the inner namespace "b" of "a" are one namespace, found by one name.
    const std::vector<std::string> path = namespacePath(name ? name : "");
    if (path.empty()) kcos::detail::raise("invalidArgument", {std::string("a namespace needs a name")});
    Namespaces& n = namespaces();
    std::lock_guard lock(n.mutex);
    kcos::COSNamespace* ns = nullptr;
    // Roots are found by a linear search on the first part of the path.
    for (const auto& root : n.roots)
        if (static_cast<kcos::COSNamespace*>(root.get())->fullName() == path.front()) {
            ns = static_cast<kcos::COSNamespace*>(root.get());
            break;
        }
    if (!ns) {
        // A root made here stays in the list, and so is found again by any later call.
        n.roots.emplace_back(new kcos::COSNamespace(path.front()));
        ns = static_cast<kcos::COSNamespace*>(n.roots.back().get());
    }
    // This path goes through innerNamespace, where acquireFunction uses findInnerNamespace and
    // creates nothing.
    for (std::size_t i = 1; i < path.size(); ++i) ns = ns->innerNamespace(path[i]);
    return ns;
}

kcos::COSNamespace* omGetInnerNamespace(kcos::COSNamespace* outer, const char* name) {
    const std::vector<std::string> path = namespacePath(name ? name : "");
    if (!outer || path.empty()) kcos::detail::raise("invalidArgument", {std::string("a namespace needs a name")});
    std::lock_guard lock(namespaces().mutex);
    // A dotted name walks several levels: "b.c" under a yields a.b.c.
    for (const std::string& part : path) outer = outer->innerNamespace(part);
    return outer;
}

boost::intrusive_ptr<kcos::COSMethodInfo> kcos::acquireFunction(const std::string& fullName) {
    // The split is at the last dot, so "a.b.f" means the function "f" in namespace "a.b". A name
    // with no dot, or with an empty part, gives null.
    const auto dot = fullName.rfind('.');
    if (dot == std::string::npos) return nullptr;
    const std::vector<std::string> path = namespacePath(fullName.substr(0, dot));
    if (path.empty()) return nullptr;
    Namespaces& n = namespaces();
    std::lock_guard lock(n.mutex);
    // A lookup creates nothing: names that lead nowhere leave no namespaces.
    for (const auto& root : n.roots) {
        auto* ns = static_cast<kcos::COSNamespace*>(root.get());
        if (ns->fullName() != path.front()) continue;
        for (std::size_t i = 1; ns && i < path.size(); ++i) ns = ns->findInnerNamespace(path[i]);
        // The first root with a matching name decides the result; any later roots are not
        // searched.
        return ns ? ns->acquireMethod(fullName.substr(dot + 1)) : nullptr;
    }
    return nullptr;
}

kcos::COSMethodInfo* kcos::findFunction(const std::string& fullName) { return acquireFunction(fullName).get(); }

bool omGetKcosUsingUSM() { return kcosUsingUSM.load(); }
void omSetKcosUsingUSM(bool perEngine) { kcosUsingUSM.store(perEngine); }
