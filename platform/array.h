// array.h: the program's generic vector.
#pragma once

// Capacity starts at 16 and doubles.
struct growable_array {
    void *data;
    int capacity;
    int count;
    int element_size;
};

// Initialises an empty growable array of elements of the given size.
void array_init(growable_array *array, int element_size);
void array_free(growable_array *array);

// Appends one element (copied, or zero bytes when null); 0 when the vector
// cannot grow (it is then unchanged), else 1. A vector with element_size set
// and no storage gets its first 16 slots here.
int vren_vec_append(growable_array *vector, const void *element);
