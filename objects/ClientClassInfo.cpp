#include "objects/ClientClassInfo.hpp"

#include "errors/Exceptions.hpp"
#include "host/kcos/Packages.hpp"
#include "host/kcos/om.hpp"
#include "objects/ClassNames.hpp"

#include <stdexcept>

namespace foundation::extdata::matrix_data {

using kcos::internal::makeInterned;

namespace {
IServerArrayFactoryImpl& requireFactory(IServerArrayFactoryImpl* factory) {
    if (!factory) throw std::invalid_argument("a server array factory is required");
    return *factory;
}
} // namespace

namespace tessel_array_helpers {
void CreateClassInfoVisitor::visit(kcos::COSInterface* member) {
    kcos::COSPropInfo& info = requirePropInfo(member);
    if (!isListedProperty(info)) return;
    m_identifiers->emplace_back(fromHostClassName(kcos::cosiClassOfMember(member)->getInternedName()), info.getName());
}
} // namespace tessel_array_helpers

td::ClassInfo createClassInfoThroughFactory(const std::string& className, const td::TesselClassIdentifier& classId,
                                            IServerArrayFactoryImpl& factory, bool withProperties) {
    kcos::COSClass* cls = kcos::COSClass::getClass(makeInterned(className));
    if (!cls) throw td::tessel::EInvalidKCOSClassName(className);
    if (!withProperties) return td::ClassInfo(factory.createClassInfo(classId));
    std::vector<td::TesselPropertyIdentifier> identifiers;
    tessel_array_helpers::CreateClassInfoVisitor visitor(&identifiers);
    cls->accept(visitor);
    return td::ClassInfo(factory.createClassInfo(classId, std::move(identifiers)));
}

td::TesselClassIdentifier classIdentifierOfClassName(const std::string& className) {
    const std::string base = kcos::nameresolution::getBaseClassNameFromFullName(className);
    if (!kcos::nameresolution::isSoftwarePackageQualifiedName(className)) return td::TesselClassIdentifier(base);
    return td::TesselClassIdentifier(base, packageSpecifierOfClass(makeInterned(className)));
}

td::ClassInfo createClientClassInfoFromQxArray(const qxArray* array, IServerArrayFactoryImpl* factory) {
    const kcos::COSInternedBase classId = omGetCOSClassID(array);
    if (!classId || !kcos::COSClass::getClass(classId)) throw td::tessel::EInvalidKCOSClassName(qxGetClassName(array));
    return createClassInfoThroughFactory(classId.str(), fromHostClassName(classId), requireFactory(factory), true);
}

td::ClassInfo createClientClassInfoFromClassName(const char* className, IServerArrayFactoryImpl* factory) {
    const std::string name = className ? className : "";
    // The class must exist before anything is asked about its package.
    if (!kcos::COSClass::getClass(makeInterned(name))) throw td::tessel::EInvalidKCOSClassName(name);
    return createClassInfoThroughFactory(name, classIdentifierOfClassName(name), requireFactory(factory), true);
}

td::ClassInfo createClientClassInfoFromClassIdentifier(td::TesselClassIdentifier classId,
                                                       IServerArrayFactoryImpl* factory) {
    return createClassInfoThroughFactory(toHostClassName(classId), classId, requireFactory(factory), true);
}

} // namespace foundation::extdata::matrix_data
