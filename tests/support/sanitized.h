// Whether the tests and the programs they start are built with a sanitizer
// (all of them are, or none), and which one.
#pragma once

// The variable holding the options of the sanitizer this build runs
// under, if any: gcc names the sanitizer with a macro, clang answers
// __has_feature (which gcc 12 lacks, hence the nesting).
#if defined(__SANITIZE_ADDRESS__)
#define DVOL_SANITIZER_OPTIONS "ASAN_OPTIONS"
#elif defined(__SANITIZE_THREAD__)
#define DVOL_SANITIZER_OPTIONS "TSAN_OPTIONS"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DVOL_SANITIZER_OPTIONS "ASAN_OPTIONS"
#elif __has_feature(thread_sanitizer)
#define DVOL_SANITIZER_OPTIONS "TSAN_OPTIONS"
#endif
#endif

#ifdef DVOL_SANITIZER_OPTIONS
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
