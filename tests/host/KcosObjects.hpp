// Shared helpers of the class-system object tests: prepared instances, property lookups and numeric arrays.
#pragma once

#include "support/TestSupport.hpp"

#include "host/except/Exception.hpp"
#include "host/kcos/COS.hpp"
#include "host/kcos/ClassBuilder.hpp"
#include "host/kcos/om.hpp"
#include "host/qx/qxArray.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kcostest {

// A new instance of the class with its defaults and its constructor run.
inline kcos::COSInterfacePtr preparedInstance(const kcos::COSClass* cls) {
    // Runs the three steps in this order: a bare instance from newInstance, then
    // prepareNewInstance on it, then constructNewInstance on the same object.
    kcos::COSInterfacePtr object = cls->newInstance();
    cls->prepareNewInstance(object.get());
    cls->constructNewInstance(object.get());
    return object;
}

inline kcos::COSObject* asObject(const kcos::COSInterfacePtr& p) { return kcos::cosiToObject(p.get()); }

inline kcos::COSPropInfo* propOf(const kcos::COSClass* cls, const char* name) {
    // findProperty takes an interned name, so the plain C string is interned first; the interface
    // it finds is then turned into property info by cosiToProp.
    return kcos::cosiToProp(cls->findProperty(kcos::internal::makeInterned(name)));
}

inline OwnedQxArray doubles(std::vector<double> values) {
    // Makes a 1-by-n row, so {1.5, 2.0} gives a 1x2 matrix; an empty vector skips the copy and
    // leaves a 1x0 matrix.
    OwnedQxArray a(qxCreateDoubleMatrix(1, values.size()));
    if (!values.empty()) std::memcpy(qxGetData(a.get()), values.data(), values.size() * sizeof(double));
    return a;
}

inline OwnedQxArray int32s(std::vector<std::int32_t> values) {
    // Same 1-by-n layout as doubles, with int32 elements whose bytes are copied as they are.
    OwnedQxArray a(qxCreateNumericMatrix(1, values.size(), qxINT32_CLASS));
    std::memcpy(qxGetData(a.get()), values.data(), values.size() * sizeof(std::int32_t));
    return a;
}

inline std::vector<double> doublesOf(const qxArray* a) {
    // Precondition: a holds doubles; every element is read in storage order.
    const double* d = static_cast<const double*>(qxGetData(a));
    return std::vector<double>(d, d + qxGetNumberOfElements(a));
}

inline OwnedQxArray scalarOf(const kcos::COSInterfacePtr& object) { return OwnedQxArray(omCreateKCOSScalar(object)); }

// The value a property holds, read as the system.
inline OwnedQxArray valueOf(kcos::COSObject* obj, const char* name) {
    // The handle is read as the system client; a null handle yields an empty OwnedQxArray. The
    // shared copy is taken before releaseProperty, so the returned value stays valid after the
    // handle is released.
    kcos::COSValueHandle h =
        obj->getProperty(obj->findProperty(kcos::internal::makeInterned(name)), kcos::getSystemClient());
    OwnedQxArray value = h ? do_shared_copy(kcos::nativeOfValue(h)) : OwnedQxArray();
    obj->releaseProperty(h, kcos::getSystemClient());
    return value;
}

// type defaults to "any" when the caller names no type.
inline kcos::COSPropInfo::Definition definition(std::string name, std::string type = "any") {
    kcos::COSPropInfo::Definition d;
    d.name = std::move(name);
    d.type = std::move(type);
    return d;
}

} // namespace kcostest
