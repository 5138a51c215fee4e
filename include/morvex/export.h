// MORVEX_API marks what libmorvex.so exports: the declarations of include/morvex/ that a
// client calls or derives from. Everything else in the library stays inside it.
#pragma once

#if defined(MORVEX_STATIC_INTERNAL)
// The internal library that tests and tools which reach inside link: nothing to mark.
#define MORVEX_API
#else
#define MORVEX_API __attribute__((visibility("default")))
#endif
