// A lock that is one 32-bit word driven only by atomic increment and
// decrement: 0 is free, so a zero-initialised word needs no set-up. It records
// no holder and is not re-entrant; it guards only short list updates and
// small allocations, never a host callback or file routine.
#ifndef SETTINGS_SPIN_LOCK_H
#define SETTINGS_SPIN_LOCK_H

#include "platform/platform.h"

inline void spinAcquire(LONG volatile* lock) {
    while (InterlockedIncrement(lock) != 1) InterlockedDecrement(lock);
}

inline void spinRelease(LONG volatile* lock) { InterlockedDecrement(lock); }

#endif
