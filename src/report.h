#pragma once

#include "counting.h"

// "N (D)": every word, then in parentheses the distinct ones.
void printCountSummary(const WordCounts& counts);
