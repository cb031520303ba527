#ifndef KORVIND_IMAGELIB_VECTOR_CLONES_H
#define KORVIND_IMAGELIB_VECTOR_CLONES_H

// Marks a function whose loops over samples gain from wider vectors: the
// compiler makes a copy of it for each instruction set listed, and the loader
// picks the widest one the machine runs. The loops only convert, compare and
// divide, each exactly rounded, so every copy gives the same bytes; and since
// every target is built with -ffp-contract=off, no copy fuses a multiply-add.
//
// KORVIND_NO_VECTOR_CLONES leaves only the baseline copy: the in-process
// test core is built so, and its runs are compared byte for byte with the
// program's, which takes the widest copy.
#if KORVIND_X86 && defined(__GNUC__) && !defined(__clang__) && !defined(KORVIND_NO_VECTOR_CLONES)
#define KORVIND_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define KORVIND_VECTOR_CLONES
#endif

#endif
