/* The exported interface of the barcode detection library KQBarcode.dll, for C and C++ hosts.
 *
 * A host hands DetectBarcode one page image; the library turns it into a 1-bit bitmap, lets the
 * barcode component read it and copies up to 64 results into the host's result block (a
 * KQBarcodeResult, 4171 bytes) and a table of its own, from which GetBarcodePosition answers.
 * The results of one call stay readable until the next DetectBarcode. The library has no
 * threads of its own; it keeps only the last call's results and SetKnownType's mask.
 *
 * The three exports are plain C functions with the __cdecl calling convention (the caller
 * removes the arguments) and undecorated names: link KQBarcode's import library, or bind them
 * with GetProcAddress("DetectBarcode") and a function pointer of the KQBC_CALL convention. On 32
 * bits a pointer of another convention (WINAPI, __stdcall) corrupts the caller's stack. */
#ifndef KQBARCODE_H
#define KQBARCODE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define KQBC_CALL __cdecl
#else
#define KQBC_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The page: DetectBarcode's format argument ---- */

/* Every format: rows first row (the top of the page) first, each row right after the one
 * before, no padding at the row ends. */
/* 1 byte a pixel, width bytes a row, 0 black .. 255 white. */
#define KQBC_FORMAT_GRAY8 1
/* 3 bytes a pixel, 3 x width bytes a row; gray = (3 x the first + 6 x the second + the third
 * byte) / 10. */
#define KQBC_FORMAT_RGB24 2
/* Any other format value: 1 bit a pixel, (width + 7) / 8 bytes a row, the first pixel in the
 * most significant bit, 1 = white. Gray and colour pixels of 128 and more are white. */
#define KQBC_FORMAT_BITS1 0

/* ---- DetectBarcode's answers ---- */

#define KQBC_OK 0
/* Out of memory (also when the component ran out reading the page), a null pointer, or a
 * width or height that is not positive or makes a bitmap too large. */
#define KQBC_NO_MEMORY (-3)
/* The component could not be loaded, or one of its calls failed. */
#define KQBC_NO_COMPONENT (-4)

/* ---- Barcode types: the numbers of KQBarcodeResult.types, and SetKnownType's bits ---- */

/* The type numbers the barcode component reports (only their low byte is kept). Our own
 * component reads these four; the maker's component reports more of its own numbers. */
#define KQBC_TYPE_CODE128 1
#define KQBC_TYPE_EAN13 2
#define KQBC_TYPE_INTERLEAVED_2_OF_5 7
#define KQBC_TYPE_CODE39 9

/* SetKnownType's mask: bit n selects type n. */
#define KQBC_TYPE_BIT(type) (1u << (type))
/* The mask 0 (the default) reads every type but Interleaved 2 of 5 and type 19; when the page
 * holds the Code 39 control barcode KQBC_CONTROL_TEXT, a second pass with Interleaved 2 of 5
 * added reads the page again and its results follow the first pass's. */
#define KQBC_CONTROL_TEXT "KQCTRL"

/* ---- The result block ---- */

#define KQBC_MAX_RESULTS 64
#define KQBC_TEXT_BYTES 64 /* 63 characters and a zero byte; longer texts are cut */
#define KQBC_RESULT_BYTES 4171

/* What DetectBarcode writes into the host's block; all 4171 bytes are set to 0 at the start
 * of every call (and again when it fails). */
typedef struct KQBarcodeResult {
  uint8_t count;                                 /* offset 0: results stored, 0 to 64 */
  uint8_t types[KQBC_MAX_RESULTS];               /* offset 1 + i: the type of result i */
  char texts[KQBC_MAX_RESULTS][KQBC_TEXT_BYTES]; /* offset 65 + 64 i: its text, zero-ended;
                                                    characters outside ASCII are '?' */
  uint8_t unused[10];                            /* offset 4161: always 0 */
} KQBarcodeResult;

#if defined(__cplusplus)
#define KQBC_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define KQBC_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
KQBC_STATIC_ASSERT(sizeof(KQBarcodeResult) == KQBC_RESULT_BYTES, "result block size");
KQBC_STATIC_ASSERT(offsetof(KQBarcodeResult, types) == 1, "types offset");
KQBC_STATIC_ASSERT(offsetof(KQBarcodeResult, texts) == 65, "texts offset");
KQBC_STATIC_ASSERT(offsetof(KQBarcodeResult, unused) == 4161, "unused offset");

/* ---- The exports ---- */

/* Finds the barcodes of one page of width x height pixels (pixels laid out as `format` says,
 * above) at dpi dots per inch, and writes them into `result`, KQBC_RESULT_BYTES bytes (a
 * KQBarcodeResult), in the component's order (ours: top to bottom, then left to right). Returns
 * KQBC_OK (also when no barcode was found: count 0), KQBC_NO_MEMORY or KQBC_NO_COMPONENT. */
int KQBC_CALL DetectBarcode(unsigned char* pixels, int width, int height, int format, int dpi,
                            unsigned char* result);

/* The four position values of result `index` (0 <= index < the last DetectBarcode's count) as
 * the component gives them, the low 16 bits of each; ours gives, in pixels of the page, *left
 * and *top of the rectangle the barcode's bars cover (from the page's top left corner), its
 * *width and *height. A null pointer is skipped; the
 * sixth argument is not used (pass NULL). Returns 0, or -1 and writes nothing for any other
 * index. */
int KQBC_CALL GetBarcodePosition(int index, short* left, short* top, short* width, short* height,
                                 void* unused);

/* Restricts the following DetectBarcode calls to the types of `mask` (KQBC_TYPE_BIT of each);
 * 0 lifts the restriction (the default, above). Kept until the next call; returns the mask. */
uint32_t KQBC_CALL SetKnownType(uint32_t mask);

#ifdef __cplusplus
}
#endif

#endif
