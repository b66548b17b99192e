#pragma once
// Marks what the plinth shared library exports; everything else stays hidden.
#define PLINTH_EXPORT __attribute__((visibility("default")))
