#pragma once
// Interned constants are constructed before the library's other static objects, so that a static
// initialiser in any source file of the library may already use them (the order between files is
// otherwise unspecified).
#define TESSEL_CONSTANT_INIT __attribute__((init_priority(200)))
