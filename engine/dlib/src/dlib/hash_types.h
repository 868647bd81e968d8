#ifndef DM_HASH_TYPES_H
#define DM_HASH_TYPES_H

#include <stdint.h>

// Name hash values. The hash functions themselves live in dlib/hash.h.
typedef uint32_t HashValue32;
typedef uint64_t HashValue64;

#endif
