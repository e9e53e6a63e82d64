// Tables of function slots handed in by a program (file access tables, stream functions):
// a table left wholly empty takes the library's defaults; one only partly filled cannot be
// completed, since the slots of one table work on each other's handles.
#pragma once
#include <cstddef>

enum FUNCTION_SLOTS_STATE { SLOTS_FILLED = 0, SLOTS_DEFAULTED = 1, SLOTS_PARTLY_EMPTY = -1 };

// table and defaults are records of `slots` pointer-sized function slots. A table whose every
// slot is empty gets the defaults' slots (SLOTS_DEFAULTED); a wholly filled one stays as it is
// (SLOTS_FILLED); a table with some empty slots stays as it is (SLOTS_PARTLY_EMPTY).
FUNCTION_SLOTS_STATE CompleteFunctionSlots(void* table, const void* defaults, size_t slots);
