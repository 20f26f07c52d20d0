/*
 * Counts references atomically and calls a hook when the count leaves or reaches zero; the default
 * release hook deletes the object.
 */
#include "support/Referenceable.h"

VReferenceable::VReferenceable() : fReferenceCount(1) {}

VReferenceable::~VReferenceable() {}

int32 VReferenceable::AcquireReference()
{
    int32 previous = __atomic_fetch_add(&fReferenceCount, 1, __ATOMIC_ACQ_REL);
    if (previous == 0)
        FirstReferenceAcquired();
    return previous;
}

int32 VReferenceable::ReleaseReference()
{
    int32 previous = __atomic_fetch_sub(&fReferenceCount, 1, __ATOMIC_ACQ_REL);
    if (previous == 1)
        LastReferenceReleased();
    // A local copy is returned because the object may be gone by now.
    return previous;
}

void VReferenceable::FirstReferenceAcquired() {}

void VReferenceable::LastReferenceReleased()
{
    delete this;
}
