// Shared set-up of the handle tests: the real thread interface, the class
// system's feval dispatcher, the two counting functions, engines, and
// conversions through the registered service.
#pragma once

#include "support/TestSupport.hpp"

#include "handles/HandleObjectRefImpl.hpp"
#include "handles/ServerStateManager.hpp"
#include "host/kcos/FunctionCalls.hpp"
#include "host/kvm/KVM.hpp"
#include "host/kvm/SignalThread.hpp"
#include "host/tesseldata/SerializedInfo.hpp"

#include <memory>
#include <vector>

// The library's entry points, as the host declares them.
extern "C" void KLInitialize_foundation_extdata_matrix_data();
namespace foundation::extdata::matrix_data::detail {
void eraseState();
} // namespace foundation::extdata::matrix_data::detail

namespace mdtest {

namespace tdt = td::tessel::detail;
namespace mh = md::handles;

// Conversions as the data-array API makes them, without serializing.
class HandleConversions {
public:
    // Turns element index of a native handle array into a reference through the registered
    // service. The info map, id set, context and factories are this object's members, so repeated
    // conversions on one instance share them.
    td::HandleObjectRef toReference(const qxArray* array, std::size_t index) {
        return registeredService().createHandleObjectRef(array, index, m_infos, false, false, &m_factory, m_client,
                                                         m_ids, m_context);
    }
    OwnedQxArray toNative(const td::Array& references) {
        return registeredService().createQxArrayFromHandleObjectRefs(&m_factory, references, m_context, m_cache);
    }
    // Packs the references into a 1xN data array in their order and converts that; an empty vector
    // gives a 1x0 array.
    OwnedQxArray toNative(const std::vector<td::HandleObjectRef>& references) {
        td::TypedArray<td::HandleObjectRef> array = m_client.createArray<td::HandleObjectRef>({1, references.size()});
        for (std::size_t i = 0; i < references.size(); ++i) array.mutableElement(i) = references[i];
        return toNative(array);
    }

private:
    tdt::SerializedInfoMap m_infos;
    tdt::ObjectIDSet m_ids;
    tdt::DeserializedInfoCache m_cache;
    td::SerializationContext m_context;
    // Initialized from serverFactory() when the object is built; both factories live as long as
    // the conversions object.
    td::tessel::ServerArrayFactory m_factory = serverFactory();
    td::standalone::ClientArrayFactory m_client;
};

class LiveHandleTest : public ::testing::Test {
protected:
    // Order matters here. The service is registered first, and the previous thread interface is
    // saved before a fresh one replaces it. The library is initialized before the engine is made
    // and the handle class with its double property v is defined.
    void SetUp() override {
        registeredService();
        m_previousInterface = md::installedThreadInterface();
        md::installThreadInterface(std::make_shared<md::thread::ThreadInterface>());
        kcos::installFunctionDispatcher();
        KLInitialize_foundation_extdata_matrix_data();
        engine = kvm::KVM::create();
        handleClass = classes.define(kcos::ClassBuilder(uniqueName("LiveHandle")).handle().property("v", "double"));
    }

    // Clears the signal thread and shuts down each engine that exists, engine2 only after
    // makeSecondEngine. Only then does it put back the thread interface saved in SetUp.
    void TearDown() override {
        utSetSignalThread(std::thread::id{});
        for (auto& e : {engine, engine2})
            if (e) e->shutdown();
        md::installThreadInterface(m_previousInterface);
    }

    // Stored in engine2 so that TearDown shuts it down too.
    std::shared_ptr<kvm::KVM> makeSecondEngine() { return engine2 = kvm::KVM::create(); }

    // Runs work in an engine on the calling thread, as conversions do.
    template <typename F>
    static auto in(const std::shared_ptr<kvm::KVM>& e, F&& work) {
        // e is current only while work runs; work's result is returned as is.
        kvm::ScopedCurrentKVM current(e);
        return work();
    }

    td::HandleObjectRef convert(const std::shared_ptr<kvm::KVM>& e, const qxArray* array, std::size_t index = 0) {
        return in(e, [&] { return conversions.toReference(array, index); });
    }
    mh::ServerStateManager& manager(const std::shared_ptr<kvm::KVM>& e) {
        // The lookup runs with e current, so it is made for that engine.
        return *in(e, [] { return mh::getServerStateManager(); });
    }
    // Keeps processing until the queue is empty, so requests queued while others run are handled
    // too. It returns the sum of what processPendingRequests reported: 2 and then 1 gives 3.
    std::size_t drain(const std::shared_ptr<kvm::KVM>& e) {
        std::size_t ran = 0;
        while (e->pendingRequestCount() > 0) ran += e->processPendingRequests();
        return ran;
    }
    // The feval requests of one name in an engine's log.
    static std::vector<kvm::FevalRecord> requests(const std::shared_ptr<kvm::KVM>& e, const std::string& name) {
        // Copies each log record whose name matches exactly, in log order.
        std::vector<kvm::FevalRecord> found;
        for (auto& record : e->fevalLog())
            if (record.name == name) found.push_back(record);
        return found;
    }

    std::shared_ptr<kvm::KVM> engine;
    std::shared_ptr<kvm::KVM> engine2;
    kcostest::Classes classes;
    kcos::COSClass* handleClass = nullptr;
    HandleConversions conversions;

private:
    std::shared_ptr<md::thread::ThreadInterface> m_previousInterface;
};

// The feval names of the add and release counting functions, which requests() matches against.
inline constexpr const char* addName = "tessel.data.internal.addHandleObjectRef";
inline constexpr const char* releaseName = "tessel.data.internal.releaseHandleObjectRef";

// A serialized form that holds nothing: what the counting rules look at is
// only whether a reference carries one.
class PlaceholderSerializedInfo final : public tdt::SerializedInfo {
public:
    void serialize(tdt::IServerArrayFactoryImpl*, tdt::ObjectIDSet&, td::SerializationContext&) override {}
    std::shared_ptr<tdt::DeserializedInfo> deserialize(tdt::IServerArrayFactoryImpl*) override { return nullptr; }
    OwnedQxArray createQxArray(tdt::IServerArrayFactoryImpl*, const std::vector<std::size_t>&,
                               const td::HandleObjectRef*, const td::HandleObjectRef*,
                               tdt::DeserializedInfoCache&) override {
        return nullptr;
    }
    td::Array getData() const override { return {}; }
    void setData(td::Array) override {}
    // A fixed kind; the other overrides do nothing or return null or empty values.
    std::int32_t getKind() const override { return 3; }
};

} // namespace mdtest
