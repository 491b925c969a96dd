/*
 * Returns its argument plus one under an unmangled C name.
 */
#include "tests/build/bad_module_helper.h"

extern "C" int badHelper(int value) { return value + 1; }
