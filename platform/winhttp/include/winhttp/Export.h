#pragma once
// Marks what the winhttp shared library exports; everything else stays hidden.
#define WINHTTP_EXPORT __attribute__((visibility("default")))
