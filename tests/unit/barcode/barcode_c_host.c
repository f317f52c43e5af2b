/* A C host of KQBarcode.dll built against its public header alone, linked to its import
 * library: reads a page file, detects its barcodes and writes what the library answered.
 *
 *   barcode_c_host PAGE OUT WIDTH HEIGHT FORMAT MASK
 *
 * PAGE holds the page's rows as the format asks for them; OUT gets the lines
 *   known MASK          SetKnownType's answer
 *   detect RC COUNT     DetectBarcode's answer and the result count
 *   TYPE LEFT TOP WIDTH HEIGHT TEXT     one per result, its position from GetBarcodePosition
 *   past the end RC     GetBarcodePosition of the index after the last result
 *   unused NONZERO      the result block's last bytes that are not 0
 * Exits 0 when it could write them all, 1 when not, 2 for a bad command line. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kqbarcode/kqbarcode.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: barcode_c_host PAGE OUT WIDTH HEIGHT FORMAT MASK\n");
    return 2;
  }
  const int width = atoi(argv[3]), height = atoi(argv[4]), format = atoi(argv[5]);
  const uint32_t mask = (uint32_t)strtoul(argv[6], NULL, 0);
  if (width <= 0 || height <= 0 || width > 20000 || height > 20000) return 2;
  const size_t row = format == KQBC_FORMAT_RGB24   ? (size_t)width * 3
                     : format == KQBC_FORMAT_GRAY8 ? (size_t)width
                                                   : ((size_t)width + 7) / 8;
  const size_t bytes = row * (size_t)height;
  unsigned char* pixels = malloc(bytes);
  FILE* in = fopen(argv[1], "rb");
  const int loaded = pixels && in && fread(pixels, 1, bytes, in) == bytes;
  if (in) fclose(in);
  FILE* out = loaded ? fopen(argv[2], "w") : NULL;
  if (!out) {
    free(pixels);
    return 1;
  }

  KQBarcodeResult result;
  memset(&result, 0xAA, sizeof result); /* the library sets every byte */
  fprintf(out, "known %lu\n", (unsigned long)SetKnownType(mask));
  const int rc = DetectBarcode(pixels, width, height, format, 300, (unsigned char*)&result);
  fprintf(out, "detect %d %d\n", rc, result.count);
  for (int i = 0; i < result.count && i < KQBC_MAX_RESULTS; ++i) {
    short left = -1, top = -1, w = -1, h = -1;
    if (GetBarcodePosition(i, &left, &top, &w, &h, NULL) != 0) fprintf(out, "no position %d\n", i);
    fprintf(out, "%d %d %d %d %d %.*s\n", result.types[i], left, top, w, h, KQBC_TEXT_BYTES,
            result.texts[i]);
  }
  short unusedValue = 0;
  fprintf(out, "past the end %d\n",
          GetBarcodePosition(result.count, &unusedValue, NULL, NULL, NULL, NULL));
  int nonzero = 0;
  for (size_t i = 0; i < sizeof result.unused; ++i) nonzero += result.unused[i] != 0;
  fprintf(out, "unused %d\n", nonzero);
  SetKnownType(0);
  free(pixels);
  return fclose(out) == 0 ? 0 : 1;
}
