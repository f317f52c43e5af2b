/* The smallest host: loads the driver library by name, scans the front side of one sheet as
 * 8-bit gray at 300 dpi and writes it as a PGM file.
 *
 *   kqmini OUT.pgm
 *   kqmini --help
 *
 * Exit code 0 when the page was written (or the help shown), 1 when a call failed, 2 for a bad
 * command line or a driver that cannot be loaded. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#define KQ_DRIVER "RM-305XT_x64.dll"
#else
#include <dlfcn.h>
#include <unistd.h>
#define KQ_DRIVER "libRM-305XT_x64.so"
#endif

#include "rm305xt/rm305xt.h"

#define WIDTH 2480 /* A4 in 1/300 inch, which at 300 dpi are also the pixels and lines */
#define LENGTH 3508
#define BLOCK (1u << 20)

static void* driver;

static void* Export(const char* name) {
#ifdef _WIN32
  void* fn = (void*)GetProcAddress((HMODULE)driver, name);
#else
  void* fn = dlsym(driver, name);
#endif
  if (!fn) {
    fprintf(stderr, "kqmini: the driver has no export %s\n", name);
    exit(2);
  }
  return fn;
}

/* Binds an export to a pointer of its own declared type. */
#define BIND(name) __typeof__(&name) p##name = (__typeof__(&name))Export(#name)

static int Failed(const char* call) {
  BIND(GetScannerStatus);
  BIND(GetScannerStatusEx);
  uint8_t code = 0;
  int32_t detail = 0;
  pGetScannerStatus(0, 0, 0, &code);
  pGetScannerStatusEx(0, 0, 0, &detail);
  fprintf(stderr, "kqmini: %s failed: status %u / %d\n", call, code, (int)detail);
  return 1;
}

static int Scan(FILE* out) {
  BIND(InitializeDriver);
  BIND(GetDeviceList);
  BIND(DestroyDeviceList);
  BIND(SelectDevice);
  BIND(InitializeScanner);
  BIND(SetScanParameter);
  BIND(StartScanJob);
  BIND(StartScan);
  BIND(ReadScanEx2);
  BIND(StopScan);
  BIND(EndScanJob);
  DeviceInfo* list = NULL;
  uint32_t count = 0;
  ScanParameter p;
  IOStatus2 io;
  static uint8_t block[BLOCK];
  unsigned long bytes = 0;

  if (pInitializeDriver() != 1) return Failed("InitializeDriver");
  if (pGetDeviceList(&list, &count, 0) != 1 || count == 0) {
    fprintf(stderr, "kqmini: no scanner found\n");
    return 1;
  }
  printf("scanner: %s\n", list[0].szName);
  if (pSelectDevice(list[0].szName) != 1) return Failed("SelectDevice");
  pDestroyDeviceList(list);
  if (pInitializeScanner() != 1) return Failed("InitializeScanner");

  memset(&p, 0, sizeof p);
  p.Width = WIDTH;
  p.Length = LENGTH;
  p.PixelNum = WIDTH; /* a multiple of 8 */
  p.LineNum = LENGTH;
  p.ScanMode = 2;   /* gray */
  p.ScanMethod = 1; /* sheet feeder, front side */
  p.BitPerPixel = 8;
  p.XRes = p.YRes = 300;
  p.EnableBatchScan = 1;
  p.byPagesThisJob = 1;
  if (pSetScanParameter(&p) != 1) return Failed("SetScanParameter");
  if (pStartScanJob() != 1) return Failed("StartScanJob");
  if (pStartScan() != 1) return Failed("StartScan");
  fprintf(out, "P5\n%u %u\n255\n", WIDTH, LENGTH);
  do {
    memset(&io, 0, sizeof io);
    io.dwSize = sizeof io;
    io.dwFlags = 0x10000000; /* report the page's own bytes */
    io.pBuffer = block;
    io.dwBufferSize = BLOCK;
    if (pReadScanEx2(&io) != 1) return pEndScanJob(), Failed("ReadScanEx2");
    if (io.dwEffectiveOffset > BLOCK || io.dwEffectiveSize > BLOCK - io.dwEffectiveOffset)
      return pEndScanJob(), fprintf(stderr, "kqmini: page bytes outside the buffer\n"), 1;
    fwrite(block + io.dwEffectiveOffset, 1, io.dwEffectiveSize, out);
    bytes += io.dwEffectiveSize;
  } while (!(io.bStatus[0] & 0x02) && bytes <= 2ul * WIDTH * LENGTH); /* the page's end */
  if (pStopScan() != 1) return pEndScanJob(), Failed("StopScan");
  if (pEndScanJob() != 1) return Failed("EndScanJob");
  printf("page: %lu bytes\n", bytes);
  return bytes == (unsigned long)WIDTH * LENGTH ? 0 : 1;
}

static void Usage(FILE* to) {
  fprintf(
      to,
      "usage: kqmini OUT.pgm\n"
      "  scans the front side of one sheet of the first scanner, A4 at 300 dpi, 8-bit gray,\n"
      "  and writes it to OUT.pgm (a name that starts with '-' goes with its folder: ./-x.pgm)\n");
}

int main(int argc, char** argv) {
  FILE* out;
  int result;
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    Usage(stdout);
    return 0;
  }
  /* Checked before the driver is loaded: an option is never taken for the file's name. */
  if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
    if (argc == 2 && argv[1][0] == '-') fprintf(stderr, "kqmini: unknown option '%s'\n", argv[1]);
    Usage(stderr);
    return 2;
  }
#ifdef _WIN32
  driver = (void*)LoadLibraryA(KQ_DRIVER); /* the program's folder first */
#else
  { /* the program's own folder, as Windows looks first */
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - sizeof KQ_DRIVER);
    while (n > 0 && path[n - 1] != '/') --n;
    strcpy(path + (n > 0 ? n : 0), KQ_DRIVER);
    driver = dlopen(path, RTLD_NOW);
  }
  if (!driver) fprintf(stderr, "kqmini: %s\n", dlerror());
#endif
  if (!driver) {
    fprintf(stderr, "kqmini: cannot load %s\n", KQ_DRIVER);
    return 2;
  }
  out = fopen(argv[1], "wb");
  if (!out) {
    perror(argv[1]);
    return 2;
  }
  result = Scan(out);
  ((__typeof__(&TerminateDriver))Export("TerminateDriver"))();
  if (fclose(out) != 0) result = 1;
  return result;
}
