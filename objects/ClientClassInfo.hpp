// Class infos that the data-array API's own factory builds for a class of
// the class system.
#pragma once

#include "host/kcos/COS.hpp"
#include "host/tesseldata/Factories.hpp"
#include "objects/ListedPropertyVisitor.hpp"

#include <string>
#include <vector>

namespace foundation::extdata::matrix_data {

// EInvalidKCOSClassName naming the class when the class system does not
// know it; otherwise the factory's class info, with the class's property
// identifiers when asked for.
foundation::tesseldata::ClassInfo createClassInfoThroughFactory(
    const std::string& className, const foundation::tesseldata::TesselClassIdentifier& classId,
    foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl& factory, bool withProperties);

foundation::tesseldata::ClassInfo createClientClassInfoFromQxArray(
    const qxArray* array, foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory);
foundation::tesseldata::ClassInfo createClientClassInfoFromClassName(
    const char* className, foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory);
foundation::tesseldata::ClassInfo createClientClassInfoFromClassIdentifier(
    foundation::tesseldata::TesselClassIdentifier classId,
    foundation::tesseldata::tessel::detail::IServerArrayFactoryImpl* factory);

namespace tessel_array_helpers {
// Collects property identifiers whose classes carry their package.
class CreateClassInfoVisitor : public ListedPropertyVisitor {
public:
    explicit CreateClassInfoVisitor(std::vector<foundation::tesseldata::TesselPropertyIdentifier>* identifiers)
        : m_identifiers(identifiers) {}

private:
    void visitListed(kcos::COSInterface* member, const kcos::COSPropInfo& info) override;

    std::vector<foundation::tesseldata::TesselPropertyIdentifier>* m_identifiers;
};
} // namespace tessel_array_helpers

} // namespace foundation::extdata::matrix_data
