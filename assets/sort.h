// sort.h: the in-place heap sort.
#pragma once

typedef int (*sort_compare)(const void *a, const void *b);

// In-place heap sort; compare returns > 0 when a sorts after b. Not stable.
void sort_heap(void *base, int count, int size, sort_compare compare);
