/* MORVEX_API marks what libmorvex.so exports: the declarations of include/morvex/ that a
 * client calls or derives from, C and C++ alike. Everything else in the library is built with
 * hidden visibility and stays inside it. */
#pragma once

#define MORVEX_API __attribute__((visibility("default")))
