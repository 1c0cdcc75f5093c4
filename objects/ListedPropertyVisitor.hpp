// The one filter every property walk of the library shares: which visited
// members are listed properties.
#pragma once

#include "host/kcos/COS.hpp"

namespace foundation::extdata::matrix_data {

// Hands each listed property (isListedProperty) of a class to visitListed,
// in the class system's visiting order. Methods the class system visits
// alongside are not properties and are passed over; any other member
// without property information raises EInvalidKCOSPropInfo.
class ListedPropertyVisitor : public kcos::COSVisitor<kcos::COSInterface*> {
public:
    void visit(kcos::COSInterface* member) final;

private:
    virtual void visitListed(kcos::COSInterface* member, const kcos::COSPropInfo& info) = 0;
};

} // namespace foundation::extdata::matrix_data
