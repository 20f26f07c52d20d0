// A shared holder of the heap's decompression algorithm and its parameters.
#ifndef PACKAGE_KIT_GENERIC_COMPRESSION_ALGORITHM_OWNER_H
#define PACKAGE_KIT_GENERIC_COMPRESSION_ALGORITHM_OWNER_H

#include <new>

#include "support/CompressionAlgorithm.h"
#include "support/Referenceable.h"

namespace VPackageKit
{
namespace VFPKG
{
namespace VPrivate
{

// Ties the lifetime of an algorithm to that of its parameters. The pointers from the getters stay
// owned by this object, so a user must keep it alive while working with them.
template <typename Parameters>
class GenericCompressionAlgorithmOwner : public VReferenceable
{
public:
    // Takes over both objects; deletes them when it cannot be created.
    static GenericCompressionAlgorithmOwner* Create(VCompressionAlgorithm* algorithm,
                                                    Parameters* parameters)
    {
        GenericCompressionAlgorithmOwner* owner =
            new (std::nothrow) GenericCompressionAlgorithmOwner(algorithm, parameters);
        // The caller gives up both pointers even on failure and must not delete them after a null
        // result. Either may be null, as deleting null does nothing.
        if (owner == nullptr) {
            delete algorithm;
            delete parameters;
        }
        return owner;
    }

    ~GenericCompressionAlgorithmOwner() override
    {
        delete fAlgorithm;
        delete fParameters;
    }

    VCompressionAlgorithm* Algorithm() const { return fAlgorithm; }
    const Parameters* GetParameters() const { return fParameters; }

private:
    // Private, so that outside code has to go through Create and its ownership rule.
    GenericCompressionAlgorithmOwner(VCompressionAlgorithm* algorithm, Parameters* parameters)
        : fAlgorithm(algorithm), fParameters(parameters)
    {
    }

    VCompressionAlgorithm* fAlgorithm;
    Parameters* fParameters;
};

typedef GenericCompressionAlgorithmOwner<VDecompressionParameters> DecompressionAlgorithmOwner;

} // namespace VPrivate
} // namespace VFPKG
} // namespace VPackageKit

#endif
