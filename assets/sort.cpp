// sort.cpp: the in-place heap sort.
#include "assets/sort.h"

#include <cstddef>

static void sort_swap(unsigned char *a, unsigned char *b, int size)
{
    for (int i = 0; i < size; i++) {
        unsigned char t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// Sifts element i down a heap of count elements: the larger child (the right
// one only when it compares greater than the left) swaps with the parent
// while it compares greater.
static void sort_sift_down(unsigned char *base, int i, int count, int size, sort_compare compare)
{
    for (;;) {
        int child = 2 * i + 1;
        if (child >= count)
            return;
        int right = child + 1;
        if (right < count && compare(base + (size_t)right * size, base + (size_t)child * size) > 0)
            child = right;
        if (compare(base + (size_t)child * size, base + (size_t)i * size) <= 0)
            return;
        sort_swap(base + (size_t)child * size, base + (size_t)i * size, size);
        i = child;
    }
}

void sort_heap(void *base_pointer, int count, int size, sort_compare compare)
{
    unsigned char *base = (unsigned char *)base_pointer;
    if (count < 2)
        return;
    for (int i = count / 2 - 1; i >= 0; i--)
        sort_sift_down(base, i, count, size, compare);
    for (int n = count - 1; n > 0; n--) {
        sort_swap(base, base + (size_t)n * size, size);
        sort_sift_down(base, 0, n, size, compare);
    }
}
