// Demonstration of serialized handles: a small graph of objects, two value
// objects sharing one handle object whose "next" closes a cycle, is
// serialized in one engine, carried out as plain data, the engine shut down,
// and rebuilt in a second engine; the arrival is printed with the identity
// of every handle object.
//
//   serialized_demo
#include "host/cppmicroservices/BundleContext.hpp"
#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/om.hpp"
#include "host/kvm/KVM.hpp"
#include "host/startup/KdaObjects.hpp"
#include "host/startup/StartUp.hpp"
#include "host/tesseldata/HandleTransport.hpp"
#include "host/tesseldata/InTesselInterface.hpp"

#include <iostream>
#include <map>
#include <string>

namespace foundation::tesseldata::intessel_impl {
// Declared locally; main calls it once with the started framework's bundle context, before either
// engine does any serialization work.
void RegisterInTesselInterface(cppmicroservices::BundleContext& context);
}

namespace td = foundation::tesseldata;
using kcos::internal::makeInterned;

namespace {

// Runs work as the engine's own and waits for it.
template <typename F>
void asEngineWork(kvm::KVM& engine, F&& work) {
    // get() blocks the caller until the work has run, so anything the lambda assigns through its
    // captures, such as carried or arrived, is filled in before the next line of main reads it.
    engine.submit(std::forward<F>(work)).get();
}

// The value is taken by ownership and released when set returns, after the property has been set
// from it; the permission check is skipped.
void set(const kcos::COSInterfacePtr& object, const char* property, OwnedQxArray value) {
    omSetPropertyWithNoPermissionCheck(object, {}, makeInterned(property), value.get());
}

// Returns a pointer to the value stored in the object, not a copy, so it stays valid only while
// the object holds that value; the result of findProperty is used unchecked, so the property must
// exist on the object's class.
const qxArray* get(const kcos::COSInterfacePtr& object, const char* property) {
    auto* obj = kcos::cosiToObject(object.get());
    return obj->storedValue(kcos::cosiToProp(obj->findProperty(makeInterned(property))));
}

// The constructor hands back a one-element array; element 0 is returned as its own COSInterfacePtr
// before that array is released.
kcos::COSInterfacePtr construct(const char* className) {
    OwnedQxArray made(omConstructObjectWithClient(makeInterned(className), 0, nullptr, kcos::getSystemClient()));
    return omGetArrayElement(made.get(), 0);
}

// Handle objects are shown by a short name per identity, so that two
// references to one object read the same.
class Identities {
public:
    // emplace inserts only for an address not seen before, with a name from the size before
    // insertion: the first object is "#1", the second "#2", and a later lookup of either returns
    // the name it already has.
    std::string of(const kcos::COSInterfacePtr& object) {
        auto [it, added] = m_names.emplace(object.get(), "#" + std::to_string(m_names.size() + 1));
        (void)added;
        return it->second;
    }

private:
    // Keyed by raw address and holding no reference, so the map keeps nothing alive; a and b stay
    // alive through main, so their entries keep standing for them.
    std::map<const void*, std::string> m_names;
};

// Follows each owner's node, that node's next, and that next's next; in the a/b cycle the third
// object is the node again, so a line reads like "node #1 'a' -> next #2 'b' -> next #1".
void print(const char* title, const qxArray* owners, Identities& ids) {
    std::cout << title << "\n";
    for (std::size_t i = 0; i < qxGetNumberOfElements(owners); ++i) {
        const kcos::COSInterfacePtr owner = omGetArrayElement(owners, i);
        const kcos::COSInterfacePtr node = omGetArrayElement(get(owner, "node"), 0);
        const kcos::COSInterfacePtr next = omGetArrayElement(get(node, "next"), 0);
        const kcos::COSInterfacePtr back = omGetArrayElement(get(next, "next"), 0);
        std::cout << "  Owner '" << qxArrayToString(get(owner, "label")) << "' -> node " << ids.of(node) << " '"
                  << qxArrayToString(get(node, "name")) << "' -> next " << ids.of(next) << " '"
                  << qxArrayToString(get(next, "name")) << "' -> next " << ids.of(back) << "\n";
    }
}

} // namespace

int main() {
    foundation::startup::installAndStart(foundation::startup::kdaObjectsFolder);
    cppmicroservices::BundleContext context = foundation::startup::getFramework().GetBundleContext();
    td::intessel_impl::RegisterInTesselInterface(context);

    // demo.Node is built with handle() and demo.Owner without it, so both owners' node properties
    // refer to one Node while each Owner is a separate value.
    kcos::ClassBuilder("demo.Node").handle().property("name", "char").property("next").define();
    kcos::ClassBuilder("demo.Owner").property("label", "char").property("node").define();

    const kcos::COSInterfacePtr a = construct("demo.Node"), b = construct("demo.Node");
    set(a, "name", OwnedQxArray(qxCreateString("a")));
    set(b, "name", OwnedQxArray(qxCreateString("b")));
    set(a, "next", OwnedQxArray(omCreateKCOSScalar(b)));
    set(b, "next", OwnedQxArray(omCreateKCOSScalar(a)));
    // One row of two demo.Owner elements, filled at linear indices 0 and 1 by the loop below.
    OwnedQxArray owners(omCreateKCOSMatrix(1, 2, makeInterned("demo.Owner")));
    const char* labels[] = {"first", "second"};
    for (std::size_t i = 0; i < 2; ++i) {
        const kcos::COSInterfacePtr owner = construct("demo.Owner");
        set(owner, "label", OwnedQxArray(qxCreateString(labels[i])));
        set(owner, "node", OwnedQxArray(omCreateKCOSScalar(a)));
        omSetArrayElement(owners.get(), i, owner);
    }

    // One Identities is used by both prints, so objects that arrive at new addresses get numbers
    // after the sent ones, while two arrived owners sharing one node still read the same.
    Identities ids;
    std::shared_ptr<kvm::KVM> first = kvm::KVM::create();
    first->start();
    std::cout << "Engine " << first->getKVMID().toString() << "\n";
    print("Sent:", owners.get(), ids);

    // Declared outside the lambda so the carried data outlives the work and the first engine.
    td::Array carried;
    asEngineWork(*first, [&] {
        // The same seven flags are passed to the factory in the second engine, so writing and
        // reading use matching settings.
        td::tessel::ServerArrayFactory factory(true, false, true, true, true, true, true);
        carried = td::carryOut(factory.createArray(owners.get()));
    });
    // Shut down only after carried holds the plain data, which is all that crosses to the second
    // engine.
    first->shutdown();
    std::cout << "Serialized, carried out as plain data; the first engine has shut down\n";

    std::shared_ptr<kvm::KVM> second = kvm::KVM::create();
    second->start();
    OwnedQxArray arrived;
    asEngineWork(*second, [&] {
        td::tessel::ServerArrayFactory factory(true, false, true, true, true, true, true);
        // The array is rebuilt inside the second engine's own work, from the plain data the first
        // engine left behind.
        arrived = factory.createQxArray(td::carryIn(carried));
    });
    std::cout << "Engine " << second->getKVMID().toString() << "\n";
    print("Arrived:", arrived.get(), ids);

    // Handle objects that refer to each other keep each other alive: unlink.
    set(a, "next", OwnedQxArray(qxCreateDoubleMatrix(0, 0)));
    // The node of the first arrived owner; clearing its next breaks the rebuilt cycle just as the
    // line above breaks the cycle between a and b.
    const kcos::COSInterfacePtr arrivedNode = omGetArrayElement(get(omGetArrayElement(arrived.get(), 0), "node"), 0);
    set(arrivedNode, "next", OwnedQxArray(qxCreateDoubleMatrix(0, 0)));
    // Shut down after both cycles are unlinked, while the arrived objects can still be reached.
    second->shutdown();
    return 0;
}
