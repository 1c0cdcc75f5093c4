// Value objects of the data-array API, their properties, and the standalone value object.
#include "host/tesseldata/Object.hpp"

#include "host/tesseldata/SmallObjectPool.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <optional>
#include <typeinfo>

void tessel::data::impl::ValueObjectImpl::setProperty(const foundation::tesseldata::TesselPropertyIdentifier& id,
                                                      foundation::tesseldata::Array value) {
    foundation::tesseldata::Reference<foundation::tesseldata::Array>(
        ::tessel::data::detail::adoptShared(createPropertyReferenceImpl(id, false))) = value;
}

namespace foundation::tesseldata {

namespace {

using ::tessel::data::detail::ReferenceImpl;
using PropertyIteratorImpl = ::tessel::data::impl::PropertyIteratorImpl;
using Entry = standalone::ValueObjectImpl::Entry;
using EntryPtr = standalone::ValueObjectImpl::EntryPtr;
using Entries = standalone::ValueObjectImpl::Entries;

Array emptyArray() { return Array(::tessel::data::impl::PodArrayImpl::newEmptyDouble()); }

// A reference to one stored property: reads see the entry's value, writes
// replace it.
class EntryReferenceImpl : public ReferenceImpl {
public:
    explicit EntryReferenceImpl(EntryPtr entry) : ReferenceImpl({1, 1}, 0), m_entry(std::move(entry)) {}

    ArrayImpl* getWritableArrayImpl(bool unshare) override {
        if (unshare) m_entry->value.unshare();
        if (!m_entry->value) m_entry->value = emptyArray();
        return m_entry->value.impl();
    }
    std::shared_ptr<ReferenceImpl> getElementReference(bool, bool) override {
        return ::tessel::data::detail::adoptShared<ReferenceImpl>(
            new ::tessel::data::impl::ReferenceImplArrayProvider<0>(m_entry->value ? m_entry->value : emptyArray()));
    }
    void assign(ArrayImpl* value) override { m_entry->value = Array::share(value); }
    void assignElement(ArrayImpl* value) override { assign(value); }

private:
    EntryPtr m_entry;
};

// Walks make and drop one property object and a few iterators per step.
class EntryPropertyImpl : public ::tessel::data::impl::PropertyImpl, public ::tessel::data::detail::PooledObject {
public:
    explicit EntryPropertyImpl(EntryPtr entry) : m_entry(std::move(entry)) {}
    const TesselPropertyIdentifier& getIdentifier() const override { return m_entry->id; }
    Array getValue() const override { return m_entry->value; }
    std::string getDataTypeName() const override { return m_entry->dataType; }
    ReferenceImpl* createReference() const override { return new EntryReferenceImpl(m_entry); }
    bool isDynamic() const override { return m_entry->dynamic; }

private:
    EntryPtr m_entry;
};

class EntryIterator : public ::tessel::data::impl::PropertyIteratorImpl, public ::tessel::data::detail::PooledObject {
public:
    EntryIterator(const Entries* entries, std::size_t pos) : m_entries(entries), m_pos(pos) {}
    PropertyIteratorImpl* clone() const override { return new EntryIterator(m_entries, m_pos); }
    Property dereference() const override { return Property(new EntryPropertyImpl((*m_entries)[m_pos])); }
    bool equal(const PropertyIteratorImpl* other) const override {
        // Loops compare with the end once per step: an exact type test is
        // enough, and cheaper than a cast through the hierarchy.
        if (!other || typeid(*other) != typeid(EntryIterator)) return false;
        auto* same = static_cast<const EntryIterator*>(other);
        return same->m_entries == m_entries && same->m_pos == m_pos;
    }
    void increment() override { ++m_pos; }

private:
    const Entries* m_entries;
    std::size_t m_pos;
};

// The entry of exactly that identifier; for a plain name, the own class's
// pair; or else the first entry the identifier matches. A plain name is the
// object's own pair even where a base's private pair of the same name comes
// first, and a name qualified by the base is the base's even where the own
// pair comes first.
template <typename Entries>
auto findIn(Entries& entries, const TesselPropertyIdentifier& id, const ClassInfo& own) {
    auto matched = entries.end();
    std::optional<std::string> ownName; // only read where a plain name meets qualified pairs
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const TesselPropertyIdentifier& have = (*it)->id;
        if (!have.matches(id)) continue;
        if (have == id) return it;
        if (id.getClassName().empty() && own) {
            if (!ownName) ownName = own.getClassIdentifier().getClassName();
            if (have.getClassName() == *ownName) return it;
        }
        if (matched == entries.end()) matched = it;
    }
    return matched;
}

// Whether an entry stands for the same pair as the identifier: the same
// identifier, or the same name where one of the two is plain and the other
// names the object's own class (a plain name is the own class's pair). A
// base's pair of the same name is another pair: a class under the element
// mixin saves its own "secret" plainly beside its base's private one.
template <typename Entries>
bool holdsSamePair(const Entries& entries, const TesselPropertyIdentifier& id, const ClassInfo& own) {
    std::optional<std::string> ownName;
    for (const auto& entry : entries) {
        const TesselPropertyIdentifier& have = entry->id;
        if (!have.matches(id)) continue;
        if (have == id) return true;
        // Both named, by different classes: matches would not have let
        // them through. One is plain; the other must name the own class.
        if (!own) continue;
        if (!ownName) ownName = own.getClassIdentifier().getClassName();
        const std::string& named = have.getClassName().empty() ? id.getClassName() : have.getClassName();
        if (named == *ownName) return true;
    }
    return false;
}

} // namespace

::tessel::data::impl::ValueObjectImpl* ValueObject::valueImpl() const {
    auto* impl = m_impl ? m_impl->asValueObject() : nullptr;
    if (!impl) throw TypeMismatchException("not a value object");
    return impl;
}

Array ValueObject::getProperty(const TesselPropertyIdentifier& id) const {
    return Array::share((*valueImpl())[id].get());
}

Array ValueObject::operator[](const std::string& name) const { return Array::share((*valueImpl())[name].get()); }

Reference<Array> ValueObject::getPropertyReference(const TesselPropertyIdentifier& id) const {
    return Reference<Array>(::tessel::data::detail::adoptShared(valueImpl()->createPropertyReferenceImpl(id, false)));
}

ValueObjectArrayImpl::ValueObjectArrayImpl(ArrayDimensions dims, ClassInfo classInfo)
    : VectorArrayImpl<ValueObject>(ArrayType::VALUE_OBJECT, std::move(dims)), m_classInfo(std::move(classInfo)) {}

ValueObjectArrayImpl::ValueObjectArrayImpl(const std::size_t* dims, std::size_t ndim, ClassInfo classInfo)
    : VectorArrayImpl<ValueObject>(ArrayType::VALUE_OBJECT, dims, ndim), m_classInfo(std::move(classInfo)) {}

bool ValueObjectArray::isHeterogeneousArray() const {
    if (auto* impl = dynamic_cast<const ValueObjectArrayImpl*>(this->impl()); impl && impl->isDeclaredHeterogeneous())
        return true;
    std::optional<TesselClassIdentifier> first;
    // Elements made together share their class info: only another info
    // needs its identifier compared.
    ClassInfo firstInfo;
    for (const ValueObject& v : *this) {
        if (!v) continue;
        ClassInfo info = v.getClassInfo();
        if (first && info.impl() == firstInfo.impl()) continue;
        TesselClassIdentifier id = info.getClassIdentifier();
        if (!first) {
            first = std::move(id);
            firstInfo = std::move(info);
        } else if (!(id == *first)) {
            return true;
        }
    }
    return false;
}

ClassInfo ValueObjectArray::getClassInfo() const {
    if (auto* impl = dynamic_cast<const ValueObjectArrayImpl*>(this->impl()); impl && impl->classInfo())
        return impl->classInfo();
    if (getNumberOfElements() == 0 || !(*this)[0]) throw TypeMismatchException("the array has no class info");
    return (*this)[0].getClassInfo();
}

namespace standalone {

namespace detail {

// Room for the entries of one value object, taken in one allocation instead
// of one per property. Entries are shared with the property objects and
// references handed out, so an entry lives until its last holder is gone
// (its value with it) and the room until its last entry and its object
// are. An entry too large for a slot, or made when the room is full, comes
// from the heap; it holds the room all the same, which tells where to give
// it back.
class alignas(alignof(std::max_align_t)) EntryRoom {
public:
    // A shared entry and its count block.
    static constexpr std::size_t SLOT_BYTES =
        (sizeof(ValueObjectImpl::Entry) + 4 * sizeof(void*) + alignof(std::max_align_t) - 1) /
        alignof(std::max_align_t) * alignof(std::max_align_t);

    // A room with one holder, the caller.
    static EntryRoom* make(std::size_t capacity) {
        return new (::operator new(sizeof(EntryRoom) + capacity * SLOT_BYTES)) EntryRoom(capacity);
    }
    std::size_t capacity() const noexcept { return m_capacity; }
    std::size_t unused() const noexcept { return m_capacity - m_used; }

    void* take(std::size_t bytes) {
        if (bytes <= SLOT_BYTES && m_used < m_capacity) {
            m_holders.fetch_add(1, std::memory_order_relaxed);
            return slots() + SLOT_BYTES * m_used++;
        }
        void* p = ::operator new(bytes);
        m_holders.fetch_add(1, std::memory_order_relaxed);
        return p;
    }
    void give(void* p) noexcept {
        auto* at = static_cast<std::byte*>(p);
        const std::less<const std::byte*> before;
        if (before(at, slots()) || !before(at, slots() + SLOT_BYTES * m_capacity)) ::operator delete(p);
        release();
    }
    void release() noexcept {
        if (m_holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            this->~EntryRoom();
            ::operator delete(this);
        }
    }

private:
    explicit EntryRoom(std::size_t capacity) noexcept : m_capacity(capacity) {}
    std::byte* slots() noexcept { return reinterpret_cast<std::byte*>(this + 1); }
    const std::byte* slots() const noexcept { return reinterpret_cast<const std::byte*>(this + 1); }

    std::atomic<std::size_t> m_holders{1};
    std::size_t m_capacity;
    std::size_t m_used = 0;
};

} // namespace detail

namespace {

// Entries are made by allocate_shared with this allocator: the entry and
// its count block in one slot of a room.
template <typename T>
struct RoomAllocator {
    using value_type = T;
    explicit RoomAllocator(detail::EntryRoom* room) noexcept : room(room) {}
    template <typename U>
    RoomAllocator(const RoomAllocator<U>& other) noexcept : room(other.room) {}
    T* allocate(std::size_t n) { return static_cast<T*>(room->take(n * sizeof(T))); }
    void deallocate(T* p, std::size_t) noexcept { room->give(p); }
    template <typename U>
    bool operator==(const RoomAllocator<U>& other) const noexcept {
        return room == other.room;
    }
    detail::EntryRoom* room;
};

// Rooms made for objects whose savers gave no count.
constexpr std::size_t FIRST_ROOM = 4;

} // namespace

ValueObjectImpl::ValueObjectImpl(ClassInfo classInfo) : m_classInfo(std::move(classInfo)) {
    if (!m_classInfo || m_classInfo.getNumberOfProperties() == 0) return;
    reserveProperties(m_classInfo.getNumberOfProperties());
    for (auto it = m_classInfo.begin(), e = m_classInfo.end(); !(it == e); ++it)
        m_properties.push_back(makeEntry(Entry{*it, std::string(), emptyArray(), false}));
}

ValueObjectImpl::~ValueObjectImpl() {
    if (m_room) m_room->release();
}

void ValueObjectImpl::reserveProperties(std::size_t count) {
    if (count == 0) return;
    m_properties.reserve(m_properties.size() + count);
    makeRoom(count);
}

void ValueObjectImpl::makeRoom(std::size_t count) {
    if (m_room && m_room->unused() >= count) return;
    detail::EntryRoom* room = detail::EntryRoom::make(count);
    if (m_room) m_room->release();
    m_room = room;
}

ValueObjectImpl::EntryPtr ValueObjectImpl::makeEntry(Entry entry) {
    if (!m_room || m_room->unused() == 0) makeRoom(m_room ? 2 * m_room->capacity() : FIRST_ROOM);
    return std::allocate_shared<Entry>(RoomAllocator<Entry>(m_room), std::move(entry));
}

ValueObjectImpl::ValueObjectImpl(ClassInfo classInfo, std::string enumerationMember)
    : ValueObjectImpl(std::move(classInfo)) {
    m_enumerationMember = std::move(enumerationMember);
}

ValueObjectImpl::ValueObjectImpl(const ValueObjectImpl& other)
    : ::tessel::data::impl::ValueObjectImpl(other),
      m_classInfo(other.m_classInfo),
      m_enumerationMember(other.m_enumerationMember) {
    reserveProperties(other.m_properties.size() + other.m_dynamic.size());
    for (const auto& e : other.m_properties) m_properties.push_back(makeEntry(*e));
    for (const auto& e : other.m_dynamic) m_dynamic.push_back(makeEntry(*e));
}

bool ValueObjectImpl::heldAlone() const noexcept {
    if (refCount() != 1) return false;
    const auto alone = [](const EntryPtr& e) { return e.use_count() == 1; };
    return std::all_of(m_properties.begin(), m_properties.end(), alone) &&
           std::all_of(m_dynamic.begin(), m_dynamic.end(), alone);
}

ArrayImpl* ValueObjectImpl::createArray(ArrayDimensions dims) const {
    return new ValueObjectArrayImpl(std::move(dims), m_classInfo);
}

ArrayImpl* ValueObjectImpl::createScalar() const {
    auto* scalar = new ValueObjectArrayImpl({1, 1}, m_classInfo);
    addRef();
    scalar->elements()[0] = ValueObject(const_cast<ValueObjectImpl*>(this));
    return scalar;
}

void ValueObjectImpl::throwIfNotHandle() const { throw TypeMismatchException("a value object is not a handle"); }

const char* ValueObjectImpl::getEnumerationMemberName() const {
    return m_enumerationMember.empty() ? nullptr : m_enumerationMember.c_str();
}

EntryPtr ValueObjectImpl::find(const TesselPropertyIdentifier& id, bool dynamic) const {
    const Entries& entries = dynamic ? static_cast<const Entries&>(m_dynamic) : m_properties;
    auto it = findIn(entries, id, m_classInfo);
    return it == entries.end() ? nullptr : *it;
}

bool ValueObjectImpl::holds(const TesselPropertyIdentifier& id, bool dynamic) const {
    const Entries& entries = dynamic ? static_cast<const Entries&>(m_dynamic) : m_properties;
    return findIn(entries, id, m_classInfo) != entries.end();
}

EntryPtr ValueObjectImpl::findOrThrow(const TesselPropertyIdentifier& id) const {
    if (EntryPtr e = find(id, false)) return e;
    if (EntryPtr e = find(id, true)) return e;
    throw InvalidFieldNameException(id.toString());
}

std::shared_ptr<ArrayImpl> ValueObjectImpl::operator[](std::string name) {
    return (*this)[TesselPropertyIdentifier(std::move(name))];
}

std::shared_ptr<ArrayImpl> ValueObjectImpl::operator[](TesselPropertyIdentifier id) {
    EntryPtr e = findOrThrow(id);
    if (!e->value) e->value = emptyArray();
    return e->value.sharedImpl();
}

ReferenceImpl* ValueObjectImpl::createPropertyReferenceImpl(std::string name, bool unshare) {
    return createPropertyReferenceImpl(TesselPropertyIdentifier(std::move(name)), unshare);
}

void ValueObjectImpl::setProperty(const TesselPropertyIdentifier& id, Array value) {
    findOrThrow(id)->value = std::move(value);
}

ReferenceImpl* ValueObjectImpl::createPropertyReferenceImpl(TesselPropertyIdentifier id, bool) {
    return new EntryReferenceImpl(findOrThrow(id));
}

::tessel::data::impl::PropertyIteratorImpl* ValueObjectImpl::begin() { return new EntryIterator(&m_properties, 0); }
::tessel::data::impl::PropertyIteratorImpl* ValueObjectImpl::end() {
    return new EntryIterator(&m_properties, m_properties.size());
}
::tessel::data::impl::PropertyIteratorImpl* ValueObjectImpl::cbegin() const {
    return new EntryIterator(&m_properties, 0);
}
::tessel::data::impl::PropertyIteratorImpl* ValueObjectImpl::cend() const {
    return new EntryIterator(&m_properties, m_properties.size());
}
::tessel::data::impl::PropertyIteratorImpl* ValueObjectImpl::beginDynamic() { return new EntryIterator(&m_dynamic, 0); }
::tessel::data::impl::PropertyIteratorImpl* ValueObjectImpl::endDynamic() {
    return new EntryIterator(&m_dynamic, m_dynamic.size());
}
::tessel::data::impl::PropertyIteratorImpl* ValueObjectImpl::cbeginDynamic() const {
    return new EntryIterator(&m_dynamic, 0);
}
::tessel::data::impl::PropertyIteratorImpl* ValueObjectImpl::cendDynamic() const {
    return new EntryIterator(&m_dynamic, m_dynamic.size());
}

bool ValueObjectImpl::holdsSame(const TesselPropertyIdentifier& id) const {
    return holdsSamePair(m_properties, id, m_classInfo) || holdsSamePair(m_dynamic, id, m_classInfo);
}

void ValueObjectImpl::addProperty(TesselPropertyIdentifier id, Array value) {
    if (holdsSame(id)) throw PropertyExistsException(id.toString());
    m_properties.push_back(makeEntry(Entry{std::move(id), std::string(), std::move(value), false}));
}

void ValueObjectImpl::addDynamicProperty(TesselPropertyIdentifier id, std::string dataType, Array value) {
    if (holdsSame(id)) throw PropertyExistsException(id.toString());
    m_dynamic.push_back(makeEntry(Entry{std::move(id), std::move(dataType), std::move(value), true}));
}

void ValueObjectImpl::removeProperty(TesselPropertyIdentifier id) {
    for (Entries* entries : {static_cast<Entries*>(&m_properties), static_cast<Entries*>(&m_dynamic)}) {
        if (auto it = findIn(*entries, id, m_classInfo); it != entries->end()) {
            entries->erase(it);
            return;
        }
    }
    throw InvalidFieldNameException(id.toString());
}

void ValueObjectImpl::removeAllPropertyNames() { m_properties.clear(); }

void ValueObjectImpl::renameProperty(TesselPropertyIdentifier from, TesselPropertyIdentifier to) {
    if (holdsSame(to)) throw PropertyExistsException(to.toString());
    for (Entries* entries : {static_cast<Entries*>(&m_properties), static_cast<Entries*>(&m_dynamic)}) {
        if (auto it = findIn(*entries, from, m_classInfo); it != entries->end()) {
            // An entry that a property or reference handed out still holds
            // keeps its name there: renamed as a new entry. One held by this
            // object alone is renamed where it is.
            if (it->use_count() == 1) {
                (*it)->id = std::move(to);
                return;
            }
            Entry renamed = **it;
            renamed.id = std::move(to);
            *it = makeEntry(std::move(renamed));
            return;
        }
    }
    throw InvalidFieldNameException(from.toString());
}

bool ValueObjectImpl::hasProperty(TesselPropertyIdentifier id) const { return holds(id, false); }
bool ValueObjectImpl::hasDynamicProperty(TesselPropertyIdentifier id) const { return holds(id, true); }
std::size_t ValueObjectImpl::numOfProperties() const { return m_properties.size() + m_dynamic.size(); }
std::vector<std::string> ValueObjectImpl::getExternalRepresentationArrayPropertyNames() const { return {}; }

namespace detail {

void reserveProperties(ValueObject& object, std::size_t count) { object.valueImpl()->reserveProperties(count); }
void addProperty(ValueObject& object, const TesselPropertyIdentifier& id, Array value) {
    object.valueImpl()->addProperty(id, std::move(value));
}
void setProperty(ValueObject& object, const TesselPropertyIdentifier& id, Array value) {
    object.valueImpl()->setProperty(id, std::move(value));
}
void addDynamicProperty(ValueObject& object, const TesselPropertyIdentifier& id, const std::string& dataType,
                        Array value) {
    object.valueImpl()->addDynamicProperty(id, dataType, std::move(value));
}
void removeProperty(ValueObject& object, const TesselPropertyIdentifier& id) { object.valueImpl()->removeProperty(id); }
void renameProperty(ValueObject& object, const TesselPropertyIdentifier& from, const TesselPropertyIdentifier& to) {
    object.valueImpl()->renameProperty(from, to);
}
bool hasProperty(const ValueObject& object, const TesselPropertyIdentifier& id) {
    return object.valueImpl()->hasProperty(id);
}
std::pair<PropertyIterator, PropertyIterator> getDynamicPropsIter(const ValueObject& object) {
    return {object.beginDynamic(), object.endDynamic()};
}

} // namespace detail

} // namespace standalone

} // namespace foundation::tesseldata
