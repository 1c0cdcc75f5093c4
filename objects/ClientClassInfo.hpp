// Class infos that the data-array API's own factory builds for a class of
// the class system.
#pragma once

#include "host/kcos/COS.hpp"
#include "host/tesseldata/Factories.hpp"

#include <string>
#include <vector>

namespace foundation::extdata::matrix_data {

namespace td = foundation::tesseldata;
using td::tessel::detail::IServerArrayFactoryImpl;

// EInvalidKCOSClassName naming the class when the class system does not
// know it; otherwise the factory's class info, with the class's property
// identifiers when asked for.
td::ClassInfo createClassInfoThroughFactory(const std::string& className, const td::TesselClassIdentifier& classId,
                                            IServerArrayFactoryImpl& factory, bool withProperties);

// The class identifier of a class name as the data-array API names it: the
// base name, with the package specifier of a packaged class.
td::TesselClassIdentifier classIdentifierOfClassName(const std::string& className);

td::ClassInfo createClientClassInfoFromQxArray(const qxArray* array, IServerArrayFactoryImpl* factory);
td::ClassInfo createClientClassInfoFromClassName(const char* className, IServerArrayFactoryImpl* factory);
td::ClassInfo createClientClassInfoFromClassIdentifier(td::TesselClassIdentifier classId,
                                                       IServerArrayFactoryImpl* factory);

namespace tessel_array_helpers {
// Collects property identifiers whose classes carry their package.
class CreateClassInfoVisitor : public kcos::COSVisitor<kcos::COSInterface*> {
public:
    explicit CreateClassInfoVisitor(std::vector<td::TesselPropertyIdentifier>* identifiers)
        : m_identifiers(identifiers) {}
    void visit(kcos::COSInterface* member) override;

private:
    std::vector<td::TesselPropertyIdentifier>* m_identifiers;
};
} // namespace tessel_array_helpers

} // namespace foundation::extdata::matrix_data
