#pragma once
// Marks what the orrerybridge shared library exports; everything else stays hidden.
#define ORRERYBRIDGE_EXPORT __attribute__((visibility("default")))
