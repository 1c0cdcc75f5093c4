// The library's element references: the data-array API's base plus the way
// each kind rebuilds a native array from references of its engine, and the
// links by which an engine's manager holds the ones it has entered.
#pragma once

#include "host/kcos/Interned.hpp"
#include "host/qx/qxArray.hpp"
#include "host/tesseldata/ElementReference.hpp"

#include <boost/intrusive/unordered_set_hook.hpp>

#include <cstdint>
#include <memory>

namespace foundation::extdata::matrix_data::handles {

class ServerStateManager;
class KCOSElementReference;

class HandleElementReference : public foundation::tesseldata::tessel::detail::ElementReference {
public:
    using ElementReference::ElementReference;

    // The native array for a run of references [first, last) of the array
    // `references`, looked up in the owning engine's manager. Every reference
    // of the run is checked, not only the one that found this element
    // reference.
    virtual OwnedQxArray createQxArray(ServerStateManager& manager, const foundation::tesseldata::Array& references,
                                       const foundation::tesseldata::HandleObjectRef* first,
                                       const foundation::tesseldata::HandleObjectRef* last) = 0;

    // getFullyQualifiedClassName as an interned name, which the references
    // made from this element reference share instead of copying the text.
    virtual kcos::COSInternedBase internedClassName() const {
        return kcos::internal::makeInterned(getFullyQualifiedClassName());
    }

    // This entry as a class-system handle, or null for any other kind: a run
    // of lookups asks it of every entry, where a dynamic cast would cost a
    // walk of the type information each time.
    virtual const KCOSElementReference* asClassSystemHandle() const noexcept { return nullptr; }

private:
    friend class ServerStateManager;
    // What an engine's manager keeps in an element reference it has entered,
    // so that an entry is this one block rather than a node of its own: the
    // links of its two tables (by object ID, by location key), the key it was
    // entered under, whether it still holds that key, and the hold that keeps
    // it alive while it is entered. Safe links: a reference is entered in one
    // manager at most once, and one still linked is never destroyed.
    using Link = boost::intrusive::unordered_set_member_hook<
        boost::intrusive::link_mode<boost::intrusive::safe_link>>;
    Link m_byIdLink;
    Link m_byKeyLink;
    std::uint64_t m_enteredKey = 0;
    bool m_keyed = false;
    std::shared_ptr<HandleElementReference> m_heldByTables;
};

} // namespace foundation::extdata::matrix_data::handles
