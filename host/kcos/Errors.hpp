// User errors the class system raises: message IDs of component "TESSEL:kcos".
#pragma once

#include "host/except/Exception.hpp"

#include <string>
#include <vector>

namespace kcos::detail {

[[noreturn]] inline void raise(const char* key, std::vector<foundation::core::except::MessageArgument> args = {}) {
    throw foundation::core::except::UserException(
        foundation::core::except::MessageID("TESSEL:kcos", key, std::move(args)));
}

} // namespace kcos::detail
