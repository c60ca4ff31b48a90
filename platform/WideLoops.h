#pragma once

// Marks a function whose loops the compiler may run on wider vectors where the processor has them: on x86-64 the
// function is built for AVX-512 and AVX2 beside the baseline, and the program's loader picks one when the program
// starts. Only the vector width differs: each operation is the same correctly rounded IEEE operation (multiply-adds are
// never fused, contraction is off), so every build gives the same bits.
// A marked function is called from its own file alone: clang 14 names the clones' entry apart from the function, so
// a call from another file finds no such function; a plain function beside it, which other files call, forwards.
// Sanitizer builds keep the baseline alone: the loader runs the clones' resolvers before a sanitizer's runtime is set
// up, and the resolver of an instrumented function then crashes the program before main.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define HALVEK_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define HALVEK_SANITIZED_BUILD 1
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && ! defined(HALVEK_SANITIZED_BUILD)
#define HALVEK_WIDE_LOOPS __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define HALVEK_WIDE_LOOPS
#endif

// Inlines a helper into its caller, so that it is built with the caller's instruction set; the second form is for
// lambdas (written after the parameter list), which a compiler otherwise may build apart, for the baseline.
#if defined(__GNUC__) || defined(__clang__)
#define HALVEK_INLINE_LOOP inline __attribute__((always_inline))
#define HALVEK_INLINE_LAMBDA __attribute__((always_inline))
#else
#define HALVEK_INLINE_LOOP inline
#define HALVEK_INLINE_LAMBDA
#endif
