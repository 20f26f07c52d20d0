// Detects a cycle in a chain read from disk (Brent's method): constant
// memory, and it trips within a few laps of the cycle.
#ifndef FILE_SYSTEMS_LOOP_GUARD_H
#define FILE_SYSTEMS_LOOP_GUARD_H

#include "support/SupportDefs.h"

class LoopGuard
{
public:
    // A chain with nothing visited yet; no element may be -1.
    LoopGuard() = default;
    // A chain that starts at `first`, which counts as visited.
    explicit LoopGuard(int64 first) : fSaved(first) {}

    void Reset() { *this = LoopGuard(); }

    // False when `element` closes a cycle of the chain visited so far.
    bool Visit(int64 element)
    {
        if (element == fSaved)
            return false;
        if (++fSteps == fLimit) {
            fSaved = element;
            fSteps = 0;
            fLimit *= 2;
        }
        return true;
    }

private:
    int64 fSaved = -1;
    uint64 fSteps = 0;
    uint64 fLimit = 1;
};

#endif
