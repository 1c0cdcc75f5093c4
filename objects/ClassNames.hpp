// Class names between the data-array API and the class system, and which
// properties the data-array API sees.
#pragma once

#include "host/kcos/COS.hpp"
#include "host/tesseldata/Identifiers.hpp"

#include <string>

namespace foundation::extdata::matrix_data {

// The name under which the class system knows the class: the class name,
// prefixed with "[<uuid>/<version with ':'>]" inside a package.
std::string toHostClassName(const foundation::tesseldata::TesselClassIdentifier& id);
// The inverse, and the one place that splits a class-system name into base
// name and package: the base name, with the package specifier of a
// packaged class.
foundation::tesseldata::TesselClassIdentifier fromHostClassName(const kcos::COSInternedBase& classId);
// The package specifier of the package that contains the class.
foundation::tesseldata::TesselPackageSpecifier packageSpecifierOfClass(const kcos::COSInternedBase& classId);
// Visible through the data-array API: none of the four exclusion queries holds.
bool isListedProperty(const kcos::COSPropInfo& property) noexcept;
// The property information of a visited member; EInvalidKCOSPropInfo when
// the member has none.
kcos::COSPropInfo& requirePropInfo(kcos::COSInterface* member);

} // namespace foundation::extdata::matrix_data
