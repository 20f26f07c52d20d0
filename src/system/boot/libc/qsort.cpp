// Sorting. Heapsort: no recursion and no worst case beyond n log n, whatever
// the data and the comparison function do.
#include <stdint.h>
#include <stdlib.h>

namespace
{

struct Elements {
    uint8_t* base;
    size_t size;
    int (*compare)(const void*, const void*);

    uint8_t* At(size_t index) const { return base + index * size; }

    bool Less(size_t a, size_t b) const { return compare(At(a), At(b)) < 0; }

    void Swap(size_t a, size_t b) const
    {
        uint8_t* left = At(a);
        uint8_t* right = At(b);
        for (size_t i = 0; i < size; i++) {
            const uint8_t byte = left[i];
            left[i] = right[i];
            right[i] = byte;
        }
    }

    // Moves the element at `root` down until the heap of `count` elements
    // below it is ordered again.
    void SiftDown(size_t root, size_t count) const
    {
        for (;;) {
            size_t largest = root;
            const size_t left = 2 * root + 1;
            if (left < count && Less(largest, left))
                largest = left;
            if (left + 1 < count && Less(largest, left + 1))
                largest = left + 1;
            if (largest == root)
                return;
            Swap(root, largest);
            root = largest;
        }
    }
};

} // namespace

extern "C" void qsort(void* base, size_t count, size_t size,
                      int (*compare)(const void*, const void*))
{
    if (count < 2 || size == 0)
        return;
    const Elements elements = {(uint8_t*)base, size, compare};
    for (size_t i = count / 2; i-- > 0;)
        elements.SiftDown(i, count);
    for (size_t end = count - 1; end > 0; end--) {
        elements.Swap(0, end);
        elements.SiftDown(0, end);
    }
}
