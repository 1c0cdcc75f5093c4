// The lower room reaching into the tests: refused, it names no room.
#include "bottom/Lower.hpp"
#include "support/TestSupport.hpp"
