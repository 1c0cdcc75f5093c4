// Client class infos: made by the data-array API's factory for a class of the
// class system (slots 29 to 31).
#include "objects/ClientClassInfo.hpp"

#include "errors/Exceptions.hpp"
#include "errors/RuntimeErrors.hpp"
#include "host/kcos/om.hpp"
#include "objects/ClassNames.hpp"

namespace foundation::extdata::matrix_data {

namespace td = foundation::tesseldata;
using kcos::internal::makeInterned;
using td::tessel::detail::IServerArrayFactoryImpl;

namespace {
IServerArrayFactoryImpl& requireFactory(IServerArrayFactoryImpl* factory) {
    // Turns a null factory into the catalogue's factory-required error before it is used.
    if (!factory) errors::throwFactoryRequired();
    return *factory;
}
} // namespace

namespace tessel_array_helpers {
void CreateClassInfoVisitor::visitListed(kcos::COSInterface* member, const kcos::COSPropInfo& info) {
    // The class part goes through fromHostClassName of the interned name, so a packaged declaring
    // class keeps its package specifier.
    m_identifiers->emplace_back(fromHostClassName(kcos::cosiClassOfMember(member)->getInternedName()), info.getName());
}
} // namespace tessel_array_helpers

td::ClassInfo createClassInfoThroughFactory(const std::string& className, const td::TesselClassIdentifier& classId,
                                            IServerArrayFactoryImpl& factory, bool withProperties) {
    kcos::COSClass* cls = kcos::COSClass::getClass(makeInterned(className));
    // The class is required to exist even when no properties are wanted; the factory is never
    // asked for an unknown class.
    if (!cls) throw td::tessel::EInvalidKCOSClassName(className);
    // Without properties the factory receives only the identifier.
    if (!withProperties) return td::ClassInfo(factory.createClassInfo(classId));
    std::vector<td::TesselPropertyIdentifier> identifiers;
    tessel_array_helpers::CreateClassInfoVisitor visitor(&identifiers);
    cls->accept(visitor);
    return td::ClassInfo(factory.createClassInfo(classId, std::move(identifiers)));
}

td::ClassInfo createClientClassInfoFromQxArray(const qxArray* array, IServerArrayFactoryImpl* factory) {
    const kcos::COSInternedBase classId = omGetCOSClassID(array);
    // Both a missing class id and one the class system no longer knows raise the error, named with
    // qxGetClassName.
    if (!classId || !kcos::COSClass::getClass(classId)) throw td::tessel::EInvalidKCOSClassName(qxGetClassName(array));
    return createClassInfoThroughFactory(classId.str(), fromHostClassName(classId), requireFactory(factory), true);
}

td::ClassInfo createClientClassInfoFromClassName(const char* className, IServerArrayFactoryImpl* factory) {
    // A null pointer is treated as the empty name rather than dereferenced.
    const std::string name = className ? className : "";
    // The class must exist before anything is asked about its package.
    kcos::COSClass* cls = kcos::COSClass::getClass(makeInterned(name));
    if (!cls) throw td::tessel::EInvalidKCOSClassName(name);
    // The identifier is taken from the class's own interned name, so a packaged class gets its
    // package specifier.
    return createClassInfoThroughFactory(name, fromHostClassName(cls->getInternedName()), requireFactory(factory),
                                         true);
}

td::ClassInfo createClientClassInfoFromClassIdentifier(td::TesselClassIdentifier classId,
                                                       IServerArrayFactoryImpl* factory) {
    // The caller's identifier goes to the factory unchanged; only its host name is used for the
    // lookup.
    return createClassInfoThroughFactory(toHostClassName(classId), classId, requireFactory(factory), true);
}

} // namespace foundation::extdata::matrix_data
