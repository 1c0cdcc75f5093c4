// The library exports its entry points and nothing else.
#pragma once

#define MATRIX_DATA_EXPORT __attribute__((visibility("default")))
