// The one support header of the tests: class-system helpers (the user error
// a call raises, classes forgotten again when a test ends) and the library
// tests' set-up (a running framework with the service, classes defined
// under names no other test uses).
#pragma once

#include "common/ThreadInterface.hpp"
#include "host/cppmicroservices/BundleContext.hpp"
#include "host/except/Exception.hpp"
#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/om.hpp"
#include "host/startup/StartUp.hpp"
#include "host/tesseldata/Factories.hpp"
#include "host/tesseldata/InTesselInterface.hpp"
#include "objects/Instances.hpp"
#include "service/InTesselImpl.hpp"

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace kcostest {

struct Raised {
    std::string id; // "" when nothing was raised
    std::string text;
};

inline Raised raisedBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const foundation::core::except::IUserException& e) {
        return {e.getErrorID(), e.what()};
    }
    return {};
}

// Classes of one test; forgotten again when the test ends so names can be
// reused and the registry is left as it was found.
class Classes {
public:
    Classes() = default;
    Classes(const Classes&) = delete;
    Classes& operator=(const Classes&) = delete;
    ~Classes() {
        for (auto it = m_names.rbegin(); it != m_names.rend(); ++it) kcos::undefineClass(*it);
    }
    kcos::COSClass* define(kcos::ClassBuilder builder) {
        kcos::COSClass* cls = builder.define();
        m_names.push_back(cls->getName());
        return cls;
    }

private:
    std::vector<std::string> m_names;
};

} // namespace kcostest

namespace mdtest {

namespace td = foundation::tesseldata;
namespace md = foundation::extdata::matrix_data;
using kcos::internal::makeInterned;

inline std::string uniqueName(const std::string& base) {
    static std::atomic<int> counter{0};
    return base + std::to_string(++counter);
}

// The service as the data-array API finds it: registered in the process
// framework. Registered directly, so the entry point's once-flag stays
// untouched for the tests that own it.
inline td::tessel::detail::InTesselInterface& registeredService() {
    static td::tessel::detail::InTesselInterface* service = [] {
        foundation::startup::installAndStart("bin\\win64\\kda_objects");
        auto context = foundation::startup::getFramework().GetBundleContext();
        auto impl = std::make_shared<md::InTesselImpl>();
        context.RegisterService<td::tessel::detail::InTesselInterface>(impl);
        md::installThreadInterface(std::make_shared<md::thread::UnitTestThreadInterface>());
        return impl.get();
    }();
    return *service;
}

// Tests see every warning: the factory suppresses none.
inline td::tessel::ServerArrayFactory serverFactory(bool errorTolerant = true) {
    return td::tessel::ServerArrayFactory({.errorTolerant = errorTolerant});
}

inline OwnedQxArray scalar(double v) { return OwnedQxArray(qxCreateDoubleScalar(v)); }

inline double doubleOf(const td::Array& a) { return td::TypedArray<double>(a)[0]; }

inline kcos::COSPropInfo::Definition prop(std::string name, std::string type = "any") {
    kcos::COSPropInfo::Definition definition;
    definition.name = std::move(name);
    definition.type = std::move(type);
    return definition;
}

// A native 1-by-n array of new, prepared instances of a class.
inline OwnedQxArray instances(kcos::COSClass* cls, std::size_t n = 1) {
    OwnedQxArray a(omCreateKCOSMatrix(1, n, cls->getInternedName()));
    for (std::size_t i = 0; i < n; ++i) {
        omSetArrayElement(a.get(), i, md::createPreparedInstance(*cls));
    }
    return a;
}

inline void setProperty(const kcos::COSInterfacePtr& object, const char* name, OwnedQxArray value) {
    omSetPropertyWithNoPermissionCheck(object, {}, makeInterned(name), value.get());
}

// Runs work on a new thread with a stack of `bytes` (std::thread cannot
// choose one), and raises here what the work raised there.
inline void onStackOf(std::size_t bytes, const std::function<void()>& work) {
    boost::thread::attributes attributes;
    attributes.set_stack_size(bytes);
    std::exception_ptr failure;
    boost::thread worker(attributes, [&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

inline double readDouble(const kcos::COSInterfacePtr& object, const char* name) {
    auto* obj = kcos::cosiToObject(object.get());
    return qxGetScalar(obj->storedValue(kcos::cosiToProp(obj->findProperty(makeInterned(name)))));
}

} // namespace mdtest
