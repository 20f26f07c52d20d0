// Base of reference-counted objects: the creator holds the first reference.
#ifndef SUPPORT_REFERENCEABLE_H
#define SUPPORT_REFERENCEABLE_H

#include "support/SupportDefs.h"

class VReferenceable
{
public:
    VReferenceable();
    virtual ~VReferenceable();

    // Both return the count before the change.
    int32 AcquireReference();
    int32 ReleaseReference();

    int32 CountReferences() const { return __atomic_load_n(&fReferenceCount, __ATOMIC_RELAXED); }

protected:
    virtual void FirstReferenceAcquired();
    // Destroys the object unless overridden.
    virtual void LastReferenceReleased();

private:
    int32 fReferenceCount;
};

#endif
