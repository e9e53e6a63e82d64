/*
 * Counts a function table's empty slots and copies the defaults over it only when every slot is
 * empty.
 */
#include "core/function_slots.h"

#include <cstring>

FUNCTION_SLOTS_STATE CompleteFunctionSlots(void* table, const void* defaults, size_t slots) {
  size_t empty = 0;
  for (size_t i = 0; i < slots; i++) {
    void* slot;
    memcpy(&slot, (const char*)table + i * sizeof slot, sizeof slot);
    if (slot == nullptr) empty++;
  }
  // A table of zero slots also ends here, as filled.
  if (empty == 0) return SLOTS_FILLED;
  if (empty < slots) return SLOTS_PARTLY_EMPTY;
  memcpy(table, defaults, slots * sizeof(void*));
  return SLOTS_DEFAULTED;
}
