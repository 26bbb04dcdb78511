/*
 * wqlossless: the lossless block codec of Kru music blocks.  Every block is
 * independent of the blocks before it; the decoder never writes more than the
 * capacity it is given.
 *
 * Two coding methods, told apart by a block's first byte (docs/block-codec.md
 * gives both formats): a zstd frame, and the music method, which models the
 * events of sub-block data.  The decoder takes either; the compressor writes
 * the music method wherever it carries the data and comes out smaller.
 *
 * Memory: a decompressor handle holds no decoding state, only its slot.  A
 * call borrows the tables it decodes with (for the music method 917 KiB,
 * a zstd context) from a cache of idle ones and gives them back, so
 * steady decoding allocates nothing: a thread's first block makes them, and
 * the cache keeps up to 16 of each kind for later calls.  Every music block
 * starts from the same primed statistics (one set of the tables, 917 KiB),
 * made once per process by the first call that needs them (about 1 ms) and
 * kept until it ends.
 */
#ifndef WQLOSSLESS_H
#define WQLOSSLESS_H

#include <stdint.h>

#if defined(_WIN32)
#  define WQLOSSLESS_API __stdcall
#  define WQLOSSLESS_EXPORT
#else
#  define WQLOSSLESS_API
#  define WQLOSSLESS_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Block information record handed to WqLosslessDecompressBlock (28 bytes,
 * little-endian): bytes 0-1 the record size (28), 16-19 the output length
 * written by the library, everything else zero on entry. */
#define WQLOSSLESS_BLOCK_INFO_SIZE 28u
#define WQLOSSLESS_BLOCK_INFO_OUTPUT_LENGTH 16u

/* Statuses.  They lie in a range of their own (0x574C0000 upwards) so that
 * they never collide with a WQMD_ status. */
#define WQLOSSLESS_OK                 ((uint32_t)0)
#define WQLOSSLESS_ERR_NULL_POINTER   ((uint32_t)0x574C0001)  /* a pointer argument that is needed is null */
#define WQLOSSLESS_ERR_BAD_HANDLE     ((uint32_t)0x574C0002)  /* not a live handle (0, destroyed, never made) */
#define WQLOSSLESS_ERR_NO_HANDLES     ((uint32_t)0x574C0003)  /* every handle of the table is in use */
#define WQLOSSLESS_ERR_NO_MEMORY      ((uint32_t)0x574C0004)  /* a codec context could not be made */
#define WQLOSSLESS_ERR_MALFORMED      ((uint32_t)0x574C0005)  /* not one whole block of this codec: damaged or cut short */
#define WQLOSSLESS_ERR_TOO_LARGE      ((uint32_t)0x574C0006)  /* the block would expand past the capacity */
#define WQLOSSLESS_ERR_BAD_INFO       ((uint32_t)0x574C0007)  /* the information record's size field is not 28 */
#define WQLOSSLESS_ERR_CAPACITY       ((uint32_t)0x574C0008)  /* compressing: the destination is too small */
#define WQLOSSLESS_ERR_BAD_METHOD     ((uint32_t)0x574C0009)  /* compressing: not one of the WQLOSSLESS_METHOD_ values */
#define WQLOSSLESS_ERR_NOT_MUSIC      ((uint32_t)0x574C000A)  /* compressing with the music method: the data is not sub-block data it carries, or would come out above WqLosslessCompressBound */

/* Coding methods for WqLosslessCompressBlockMethod. */
#define WQLOSSLESS_METHOD_BEST  ((uint32_t)0)  /* the music method where it carries the data and is smaller, else zstd (WqLosslessCompressBlock) */
#define WQLOSSLESS_METHOD_ZSTD  ((uint32_t)1)  /* a zstd frame, as every block was written before the music method */
#define WQLOSSLESS_METHOD_MUSIC ((uint32_t)2)  /* the music method only: sub-block data of at most 7000 bytes that it codes within the bound */

WQLOSSLESS_EXPORT uint32_t WQLOSSLESS_API WqLosslessDecompressCreate(uint32_t *handleOut);     /* 32-bit handle value */
WQLOSSLESS_EXPORT uint32_t WQLOSSLESS_API WqLosslessDecompressReset(uint32_t handle);
WQLOSSLESS_EXPORT uint32_t WQLOSSLESS_API WqLosslessDecompressBlock(uint32_t handle, const void *source, uint32_t sourceLength,
                                                                    void *destination, uint32_t capacity, void *blockInfo /* 28 bytes */);
WQLOSSLESS_EXPORT uint32_t WQLOSSLESS_API WqLosslessDecompressDestroy(uint32_t handle);
/* the compressing counterpart, for writers of streams */
WQLOSSLESS_EXPORT uint32_t WQLOSSLESS_API WqLosslessCompressBound(uint32_t sourceLength);
WQLOSSLESS_EXPORT uint32_t WQLOSSLESS_API WqLosslessCompressBlock(const void *source, uint32_t sourceLength,
                                                                  void *destination, uint32_t capacity, uint32_t *lengthOut);
/* the same with the method chosen; WqLosslessCompressBlock is method BEST */
WQLOSSLESS_EXPORT uint32_t WQLOSSLESS_API WqLosslessCompressBlockMethod(uint32_t method, const void *source, uint32_t sourceLength,
                                                                        void *destination, uint32_t capacity, uint32_t *lengthOut);

#ifdef __cplusplus
}
#endif

#endif /* WQLOSSLESS_H */
