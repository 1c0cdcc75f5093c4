// The upper room: may include the lower room and the host.
#pragma once

#include "bottom/Lower.hpp"
#include "host/Platform.hpp"
