// The filter every property walk of the library shares.
#include "objects/ListedPropertyVisitor.hpp"

#include "errors/Exceptions.hpp"
#include "objects/ClassNames.hpp"

namespace foundation::extdata::matrix_data {

void ListedPropertyVisitor::visit(kcos::COSInterface* member) {
    const kcos::COSPropInfo* info = kcos::cosiToProp(member);
    if (!info) {
        if (kcos::cosiToMethod(member)) return;
        throw foundation::tesseldata::tessel::EInvalidKCOSPropInfo();
    }
    if (isListedProperty(*info)) visitListed(member, *info);
}

} // namespace foundation::extdata::matrix_data
