// The handle stress run that the stress test (bounded) and the benchmark
// (full size) share: threads convert, clone, drop and convert again handles
// of two engines while both engines drain their queues, and check after
// every step that each live reference still resolves to its object.
#pragma once

#include "handles/HandleConversions.hpp"
#include "handles/ServerStateManager.hpp"
#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/om.hpp"
#include "host/kvm/KVM.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace handlestress {

// Two started engines and, per engine, one native array of handle objects
// that every thread shares.
class Rig {
public:
    Rig(kcos::COSClass* handleClass, std::size_t objectsPerEngine) {
        for (auto& engine : engines) {
            engine = kvm::KVM::create();
            engine->start();
        }
        for (auto& array : arrays) {
            array.reset(omCreateKCOSMatrix(1, objectsPerEngine, handleClass->getInternedName()));
            for (std::size_t i = 0; i < objectsPerEngine; ++i) {
                kcos::COSInterfacePtr object = handleClass->newInstance();
                handleClass->prepareNewInstance(object.get());
                handleClass->constructNewInstance(object.get());
                omSetArrayElement(array.get(), i, object);
            }
        }
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    ~Rig() {
        for (auto& engine : engines) engine->shutdown();
    }

    // `threads` threads of `rounds` rounds each; returns how many checks
    // failed (a reference that did not resolve to its object).
    std::size_t run(unsigned threads, std::size_t rounds) {
        std::atomic<std::size_t> failures{0};
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([this, t, rounds, &failures] { failures += runThread(t, rounds); });
        for (auto& worker : workers) worker.join();
        return failures.load();
    }

    // Stops the engine threads and runs what is still queued.
    void settle() {
        for (auto& engine : engines) {
            engine->stop();
            while (engine->pendingRequestCount() > 0) engine->processPendingRequests();
        }
    }

    // Entries left in both maps of both engines.
    std::size_t entriesLeft() {
        std::size_t left = 0;
        for (auto& engine : engines) {
            kvm::ScopedCurrentKVM current(engine);
            if (auto* manager = foundation::extdata::matrix_data::handles::findServerStateManager())
                left += manager->objectIDCount() + manager->locationKeyCount();
        }
        return left;
    }

    // Whether every object is held by its array alone again.
    bool onlyTheArraysHoldTheObjects() const {
        for (const auto& array : arrays)
            for (std::size_t i = 0; i < qxGetNumberOfElements(array.get()); ++i)
                if (omGetArrayElement(array.get(), i)->useCount() != 2) return false; // the array's and this copy
        return true;
    }

    std::shared_ptr<kvm::KVM> engines[2];
    OwnedQxArray arrays[2];

private:
    using Reference = foundation::tesseldata::HandleObjectRef;

    Reference convert(std::size_t e, std::size_t index) {
        kvm::ScopedCurrentKVM current(engines[e]);
        foundation::tesseldata::tessel::detail::SerializedInfoMap infos;
        foundation::tesseldata::tessel::detail::ObjectIDSet ids;
        foundation::tesseldata::SerializationContext context;
        foundation::tesseldata::standalone::ClientArrayFactory client;
        return foundation::extdata::matrix_data::handles::createHandleObjectRef(arrays[e].get(), index, infos, false,
                                                                                false, nullptr, client, ids, context);
    }

    bool resolves(std::size_t e, std::size_t index, const Reference& reference) {
        kvm::ScopedCurrentKVM current(engines[e]);
        foundation::tesseldata::standalone::ClientArrayFactory client;
        foundation::tesseldata::TypedArray<Reference> run = client.createArray<Reference>({1, 1});
        run.mutableElement(0) = reference;
        foundation::tesseldata::tessel::detail::DeserializedInfoCache cache;
        try {
            OwnedQxArray back =
                foundation::extdata::matrix_data::handles::createQxArrayFromHandleObjectRefs(nullptr, run, cache);
            return omGetArrayElement(back.get(), 0) == omGetArrayElement(arrays[e].get(), index);
        } catch (...) {
            return false;
        }
    }

    std::size_t runThread(unsigned thread, std::size_t rounds) {
        std::size_t failures = 0;
        const std::size_t perEngine = qxGetNumberOfElements(arrays[0].get());
        std::uint64_t state = 0x9E3779B97F4A7C15ull * (thread + 1);
        for (std::size_t round = 0; round < rounds; ++round) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            const std::size_t e = state & 1;
            const std::size_t index = (state >> 1) % perEngine;
            Reference first = convert(e, index);
            Reference clone(first.impl()->cloneHandle());
            failures += !resolves(e, index, first) + !resolves(e, index, clone);
            first = {};
            Reference again = convert(e, index);
            failures += !resolves(e, index, clone) + !resolves(e, index, again);
            failures += again.getObjectID() != clone.getObjectID();
        }
        return failures;
    }
};

} // namespace handlestress
