// The lower room: its include of the upper room runs upward and is refused.
#pragma once

#include "host/Platform.hpp"
#include "top/Upper.hpp"
