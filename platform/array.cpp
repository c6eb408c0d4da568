// array.cpp: the growable array.
#include "platform/array.h"

#include <cassert>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Stores fixed-size elements in one block. Init records the element size without allocating,
// append grows the block when full and fills the next slot, and free drops the block but keeps the
// element size, so the array can be appended to again.
void array_init(growable_array *array, int element_size)
{
    array->data = nullptr;
    array->capacity = 0;
    array->count = 0;
    array->element_size = element_size;
}

void array_free(growable_array *array)
{
    free(array->data);
    array->data = nullptr;
    array->capacity = 0;
    array->count = 0;
}


int vren_vec_append(growable_array *vector, const void *element)
{
    assert(vector);
    if (vector->element_size <= 0 || vector->count < 0)
        return 0;
    if (!vector->data || vector->count >= vector->capacity) {
        int64_t capacity = vector->data && vector->capacity > 0 ? (int64_t)vector->capacity * 2 : 16;
        if (capacity <= vector->count)
            capacity = (int64_t)vector->count + 1;
        // Working in 64 bits keeps the doubling from overflowing int: 1073741824 becomes
        // 2147483648, above INT_MAX, and the append fails.
        if (capacity > INT_MAX || (uint64_t)capacity > SIZE_MAX / (size_t)vector->element_size)
            return 0;
        void *data = realloc(vector->data, (size_t)capacity * (size_t)vector->element_size);
        if (!data)
            return 0;
        // Stored only after realloc succeeds, so a failure keeps the old block.
        vector->data = data;
        vector->capacity = (int)capacity;
    }
    char *slot = (char *)vector->data + (size_t)vector->count * (size_t)vector->element_size;
    if (element)
        memcpy(slot, element, (size_t)vector->element_size);
    else
        memset(slot, 0, (size_t)vector->element_size);
    vector->count++;
    return 1;
}
