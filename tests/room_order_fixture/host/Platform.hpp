// The platform both rooms stand on.
#pragma once
