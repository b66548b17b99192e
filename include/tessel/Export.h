#pragma once
// Marks what the tessel shared library exports; everything else stays hidden.
#define TESSEL_EXPORT __attribute__((visibility("default")))
