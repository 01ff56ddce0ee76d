// A lock that is one 32-bit word changed only by atomic increment and
// decrement: 0 is free, so a zero-initialised word needs no set-up. It records
// no holder and is not re-entrant; it guards only short list updates and
// small allocations, never a host callback or file routine.
#ifndef SETTINGS_SPIN_LOCK_H
#define SETTINGS_SPIN_LOCK_H

#include "platform/platform.h"

inline void spinAcquire(LONG volatile* lock) {
    while (InterlockedIncrement(lock) != 1) {
        InterlockedDecrement(lock);
        // An increment wins only when it finds the word at 0, that is when
        // every other contender has taken its own increment back. Contenders
        // that re-increment at once keep the word above 0 between them and
        // can hold each other off for seconds; so wait, reading only, until
        // the word falls to 0 before the next attempt.
        while (__atomic_load_n(lock, __ATOMIC_RELAXED) != 0) {
#if defined(__i386__) || defined(__x86_64__)
            __builtin_ia32_pause();
#endif
        }
    }
}

inline void spinRelease(LONG volatile* lock) { InterlockedDecrement(lock); }

#endif
