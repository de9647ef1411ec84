/* deVivA_version.h -- the library's version and export markers, for C and C++.

   A client checks at run time that the library it loaded is the one its
   headers describe:

       if ((deviva_version() >> 16) != DEVIVA_VERSION_MAJOR) ... refuse ...

   Within one major version the interface only grows: a client built against
   an older minor version runs with a newer library. */
#ifndef DEVIVA_VERSION_H
#define DEVIVA_VERSION_H

#define DEVIVA_VERSION_MAJOR 2
#define DEVIVA_VERSION_MINOR 1
#define DEVIVA_VERSION_PATCH 0
/* The three as one number: (major << 16) | (minor << 8) | patch. */
#define DEVIVA_VERSION_NUMBER                                                                      \
    ((DEVIVA_VERSION_MAJOR << 16) | (DEVIVA_VERSION_MINOR << 8) | DEVIVA_VERSION_PATCH)

/* DEVIVA_API marks what the shared library exports. A client of the static
   library defines DEVIVA_STATIC (its CMake target and pkg-config do). */
#if defined(DEVIVA_STATIC)
#define DEVIVA_API
#elif defined(_WIN32)
#if defined(DEVIVA_BUILDING)
#define DEVIVA_API __declspec(dllexport)
#else
#define DEVIVA_API __declspec(dllimport)
#endif
#else
#define DEVIVA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the library loaded, encoded as DEVIVA_VERSION_NUMBER. */
DEVIVA_API unsigned deviva_version(void);

#ifdef __cplusplus
}
#endif

#endif /* DEVIVA_VERSION_H */
