// Demonstration of live handle references: a second thread asks the owning
// engine for references to one handle object, the engine's map counts them,
// the references are dropped, the engine runs their releases, and the object
// is held by nothing but this program again.
//
//   handles_demo
#include "handles/ServerStateManager.hpp"
#include "host/cppmicroservices/BundleContext.hpp"
#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/om.hpp"
#include "host/kvm/KVM.hpp"
#include "host/startup/KdaObjects.hpp"
#include "host/startup/StartUp.hpp"
#include "host/tesseldata/InTesselInterface.hpp"
#include "host/tesseldata/ServiceLookup.hpp"

#include <iostream>
#include <thread>
#include <vector>

namespace foundation::tesseldata::intessel_impl {
void RegisterInTesselInterface(cppmicroservices::BundleContext& context);
}
extern "C" void KLInitialize_foundation_extdata_matrix_data();

namespace td = foundation::tesseldata;
namespace mh = foundation::extdata::matrix_data::handles;

namespace {

// Runs work as the engine's own and waits for it. The queue is first in,
// first out, so every request queued before has run by then.
template <typename F>
void asEngineWork(kvm::KVM& engine, F&& work) {
    engine.submit(std::forward<F>(work)).get();
}

void showCount(kvm::KVM& engine, const kcos::COSInterfacePtr& object, std::int64_t id) {
    asEngineWork(engine, [&] {
        mh::ServerStateManager* manager = mh::findServerStateManager();
        const auto count = manager ? manager->referenceCount(id) : std::nullopt;
        std::cout << "  engine map: object ID " << id << " "
                  << (count ? "counted " + std::to_string(*count) + " times" : std::string("not held")) << "; "
                  << (manager ? manager->objectIDCount() : 0) << " entries\n";
    });
    std::cout << "  the object is shared " << object->useCount() << " times\n";
}

} // namespace

int main() {
    foundation::startup::installAndStart(foundation::startup::kdaObjectsFolder);
    cppmicroservices::BundleContext context = foundation::startup::getFramework().GetBundleContext();
    td::intessel_impl::RegisterInTesselInterface(context);
    KLInitialize_foundation_extdata_matrix_data();
    td::tessel::detail::InTesselInterface& service = td::tessel::inTesselService();

    std::shared_ptr<kvm::KVM> engine = kvm::KVM::create();
    engine->start();
    kcos::COSClass* cls = kcos::ClassBuilder("demo.Counter").handle().property("count", "double").define();
    kcos::COSInterfacePtr object = cls->newInstance();
    cls->prepareNewInstance(object.get());
    cls->constructNewInstance(object.get());
    OwnedQxArray array(omCreateKCOSScalar(object));
    std::cout << "One handle object of class " << cls->getName() << " in engine " << engine->getKVMID().toString()
              << "\n";
    showCount(*engine, object, 1);

    std::vector<td::HandleObjectRef> references;
    std::thread second([&] {
        // Conversions are the engine's work; the references come back here.
        for (int i = 0; i < 2; ++i)
            asEngineWork(*engine, [&] {
                td::tessel::detail::SerializedInfoMap infos;
                td::tessel::detail::ObjectIDSet ids;
                td::SerializationContext serialization;
                td::standalone::ClientArrayFactory client;
                references.push_back(service.createHandleObjectRef(array.get(), 0, infos, false, false, nullptr, client,
                                                                   ids, serialization));
            });
        // A copy made on this thread: its add goes to the engine as a request.
        references.emplace_back(references.front().impl()->cloneHandle());
        std::cout << "Second thread holds " << references.size() << " references, object ID "
                  << references.front().getObjectID() << "\n";
    });
    second.join();
    showCount(*engine, object, references.front().getObjectID());

    std::thread dropper([&] { references.clear(); });
    dropper.join();
    std::cout << "Dropped all references; the engine runs their releases\n";
    showCount(*engine, object, 1);

    array.reset();
    std::cout << (object->useCount() == 1 ? "Only this program holds the object now; dropping it frees it\n"
                                          : "The object is still held elsewhere\n");
    object.reset();
    engine->shutdown();
    return 0;
}
