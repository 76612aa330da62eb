// The introspective sort whose every step is fixed, for an order that never
// varies.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

// An introspective sort whose every step is fixed here, so that the order it
// leaves equal entries in is the same with every compiler and standard
// library.  The frequency report depends on that order: words of equal count
// come out in exactly the order these steps give them, and a standard sort is
// free to differ.
//
// `before(a, b)` is a strict weak ordering: true when a belongs before b.

namespace introsort_detail {

// Ranges of at most this many entries are left to the final insertion pass.
inline constexpr std::ptrdiff_t insertionThreshold = 16;

inline int floorLog2(std::ptrdiff_t n) {
    int log = 0;
    while (n > 1) {
        n >>= 1;
        ++log;
    }
    return log;
}

// Puts `x` into the heap [first, first + length) through the hole at `hole`:
// first down the path of the larger children to a leaf, then back up while
// x belongs below its parent.
template <typename RandomIt, typename Value, typename Before>
void siftIn(RandomIt first, std::ptrdiff_t hole, std::ptrdiff_t length, Value x, Before& before) {
    const std::ptrdiff_t top = hole;
    while (hole < (length - 1) / 2) {
        std::ptrdiff_t child = 2 * hole + 2;
        if (before(first[child], first[child - 1])) {
            --child;
        }
        first[hole] = std::move(first[child]);
        hole = child;
    }
    if (length % 2 == 0 && hole == (length - 2) / 2) {
        first[hole] = std::move(first[2 * hole + 1]);
        hole = 2 * hole + 1;
    }
    while (hole > top) {
        const std::ptrdiff_t parent = (hole - 1) / 2;
        if (!before(first[parent], x)) {
            break;
        }
        first[hole] = std::move(first[parent]);
        hole = parent;
    }
    first[hole] = std::move(x);
}

// Sorts the range by building a heap on it and taking the heap apart again.
// The introspective sort falls back on it when partitioning goes badly.
template <typename RandomIt, typename Before>
void heapSort(RandomIt first, RandomIt last, Before& before) {
    const std::ptrdiff_t length = last - first;
    if (length < 2) {
        return;
    }
    for (std::ptrdiff_t parent = (length - 2) / 2;; --parent) {
        siftIn(first, parent, length, std::move(first[parent]), before);
        if (parent == 0) {
            break;
        }
    }
    for (std::ptrdiff_t end = length - 1; end > 0; --end) {
        auto value = std::move(first[end]);
        first[end] = std::move(first[0]);
        siftIn(first, 0, end, std::move(value), before);
    }
}

template <typename RandomIt, typename Before>
void moveMedianToFirst(RandomIt first, RandomIt a, RandomIt b, RandomIt c, Before& before) {
    using std::iter_swap;
    if (before(*a, *b)) {
        if (before(*b, *c)) {
            iter_swap(first, b);
        } else if (before(*a, *c)) {
            iter_swap(first, c);
        } else {
            iter_swap(first, a);
        }
    } else if (before(*a, *c)) {
        iter_swap(first, a);
    } else if (before(*b, *c)) {
        iter_swap(first, c);
    } else {
        iter_swap(first, b);
    }
}

// Partitions [left, right) around *pivot, which lies outside that range.
// Neither cursor checks the range's ends: the median of three guarantees an
// entry on each side that stops it.
template <typename RandomIt, typename Before>
RandomIt partitionUnguarded(RandomIt left, RandomIt right, RandomIt pivot, Before& before) {
    using std::iter_swap;
    for (;;) {
        while (before(*left, *pivot)) {
            ++left;
        }
        --right;
        while (before(*pivot, *right)) {
            --right;
        }
        if (!(left < right)) {
            return left;
        }
        iter_swap(left, right);
        ++left;
    }
}

template <typename RandomIt, typename Before>
void partitionLoop(RandomIt first, RandomIt last, int budget, Before& before) {
    while (last - first > insertionThreshold) {
        if (budget == 0) {
            introsort_detail::heapSort(first, last, before);
            return;
        }
        --budget;
        moveMedianToFirst(first, first + 1, first + (last - first) / 2, last - 1, before);
        const RandomIt cut = partitionUnguarded(first + 1, last, first, before);
        partitionLoop(cut, last, budget, before);
        last = cut;
    }
}

// Shifts the entry at `position` left past every neighbour it belongs
// before.  Something to its left must stop it.
template <typename RandomIt, typename Before>
void insertUnguarded(RandomIt position, Before& before) {
    auto value = std::move(*position);
    RandomIt previous = position;
    --previous;
    while (before(value, *previous)) {
        *position = std::move(*previous);
        position = previous;
        --previous;
    }
    *position = std::move(value);
}

template <typename RandomIt, typename Before>
void insertionSort(RandomIt first, RandomIt last, Before& before) {
    if (first == last) {
        return;
    }
    for (RandomIt position = first + 1; position != last; ++position) {
        if (before(*position, *first)) {
            auto value = std::move(*position);
            std::move_backward(first, position, position + 1);
            *first = std::move(value);
        } else {
            insertUnguarded(position, before);
        }
    }
}

}  // namespace introsort_detail

template <typename RandomIt, typename Before>
void introsort(RandomIt first, RandomIt last, Before before) {
    namespace detail = introsort_detail;
    const std::ptrdiff_t n = last - first;
    if (n > detail::insertionThreshold) {
        detail::partitionLoop(first, last, 2 * detail::floorLog2(n), before);
        const RandomIt sortedHead = first + detail::insertionThreshold;
        detail::insertionSort(first, sortedHead, before);
        for (RandomIt position = sortedHead; position != last; ++position) {
            detail::insertUnguarded(position, before);
        }
    } else {
        detail::insertionSort(first, last, before);
    }
}

// The heap sort on its own, as the introspective sort uses it.
template <typename RandomIt, typename Before>
void heapSort(RandomIt first, RandomIt last, Before before) {
    introsort_detail::heapSort(first, last, before);
}
