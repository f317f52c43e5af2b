/*
 * Drives the scanner library, loaded at run time with dlopen, through one of several sequences
 * that end the process or reload the library, chosen by the first command-line argument, so each
 * can be checked by its exit status and printed lines. Every entry is looked up through E, which
 * ends the process with status 3 when a symbol is missing. scan_page runs one whole single-page
 * job and reports whether exactly 600 x 300 bytes came back. Mode 1 exits inside the read's
 * progress callback, and mode 2 exits from a thread while three others call status entries. Mode 3
 * forks children that end with _exit and with exit, mode 7 only initialises and terminates, and
 * modes 4, 5 and 6 unload, reload or restart the driver between or during jobs.
 */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include "rm305xt/rm305xt.h"
static void* lib;
/* The lookup always uses the current lib, so after a reload every pointer has to be fetched again. */
static void* E(const char* n) { void* f = dlsym(lib, n); if (!f) { fprintf(stderr, "no %s\n", n); exit(3); } return f; }
/* Declares a local p<name> with the exact type of the header's declaration, so every call is
   type-checked against rm305xt.h; the lookup runs where the macro stands, which is why each
   function and branch binds what it calls. */
#define B(name) __typeof__(&name) p##name = (__typeof__(&name))E(#name)
static int mode;
/* volatile so poller reads it again on each turn; nothing here sets it, so the pollers run until
   the process ends. */
static volatile int stop;
static void* poller(void* a) {
  B(GetLastStatusCode); B(GetADFStatus);
  int32_t c; uint8_t s;
  /* Keeps library calls going in other threads at the moment exiter ends the process. */
  while (!stop) { pGetLastStatusCode(0, &c); pGetADFStatus(&s); }
  return 0;
}
/* The 1 ms sleep lets the pollers get into the library before exit(0) runs the exit handlers under
   them. */
static void* exiter(void* a) { usleep(1000); printf("exit from thread\n"); fflush(stdout); exit(0); }
static int calls;
static void progress(uint32_t d) {
  /* Only the first callback in mode 1 exits, so the process ends in the middle of ReadScanEx2. */
  if (mode == 1 && ++calls == 1) { printf("exit in callback\n"); fflush(stdout); exit(0); }
}
static int open_lib(void) {
  lib = dlopen("libRM-305XT_x64.so", RTLD_NOW);
  if (!lib) { fprintf(stderr, "dlopen: %s\n", dlerror()); return 0; }
  return 1;
}
static int scan_page(int setParam) {
  B(InitializeDriver); B(InitializeScanner); B(SelectDevice); B(SetScanParameter);
  B(StartScanJob); B(StartScan); B(ReadScanEx2); B(StopScan); B(EndScanJob);
  B(GetScannerStatus); B(GetLastStatusCode);
  uint8_t st = 0; int32_t lc = 0;
  /* A failed selection is only reported; initialisation still goes ahead. */
  if (pSelectDevice("") != 1) { printf("select failed\n"); }
  /* Scanner status and the last status code are fetched only to be printed with the failure. */
  if (pInitializeDriver() != 1) { pGetScannerStatus(0,0,0,&st); pGetLastStatusCode(0,&lc); printf("InitializeDriver failed %u/%d\n", st, lc); return 0; }
  if (pInitializeScanner() != 1) { pGetScannerStatus(0,0,0,&st); pGetLastStatusCode(0,&lc); printf("InitializeScanner failed %u/%d\n", st, lc); return 0; }
  ScanParameter p; memset(&p, 0, sizeof p);
  /* 600 pixels by 300 lines at 8 bits per pixel, matching the 600 x 300 = 180000 bytes that the
     return value checks. */
  p.ScanMode = 2; p.BitPerPixel = 8; p.ScanMethod = 1; p.XRes = p.YRes = 300; p.Width = 600; p.Length = 300;
  p.PixelNum = 600; p.LineNum = 300; p.EnableBatchScan = 1;
  if (setParam && pSetScanParameter(&p) != 1) { printf("SetScanParameter failed\n"); return 0; }
  if (pStartScanJob() != 1 || pStartScan() != 1) { pGetScannerStatus(0,0,0,&st); pGetLastStatusCode(0,&lc); printf("StartScan failed %u/%d\n", st, lc); return 0; }
  /* static keeps the 50000 bytes off the stack; a 180000-byte page needs at least four reads, and
     20 reads bound the loop. */
  static uint8_t buf[50000]; unsigned long total = 0;
  for (int i = 0; i < 20; ++i) {
    /* dwSize tells the library the struct's size; only mode 1 adds the top flag bit, and progress
       is the callback in every mode. */
    IOStatus2 s; memset(&s, 0, sizeof s); s.dwSize = sizeof s; s.dwFlags = 0x10000000u | (mode == 1 ? 0x80000000u : 0); s.pBuffer = buf; s.dwBufferSize = sizeof buf; s.status_func = progress;
    /* dwEffectiveSize is added before the break test, so the bytes of the last read still count. */
    int r = pReadScanEx2(&s); total += s.dwEffectiveSize;
    /* Stops on a failed read or when both bits of 0x82 are set in the first status byte. */
    if (r != 1 || (s.bStatus[0] & 0x82) == 0x82) break;
  }
  /* Both run on every path that reached the read loop; their results are only printed. */
  int stp = pStopScan(), end = pEndScanJob();
  printf("page bytes %lu stop %d end %d\n", total, stp, end);
  /* True only for exactly 180000 bytes, so a short or a long page both give false. */
  return total == 600ul * 300;
}
int main(int argc, char** argv) {
  mode = atoi(argv[1]);
  if (!open_lib()) return 2;
  /* Bound against the first load; the blocks that reload bind again where they need to. */
  B(TerminateDriver); B(InitializeDriver);
  /* Returns 0 only if the callback never ended the process. */
  if (mode == 1) { scan_page(1); return 0; }        /* exit in callback */
  if (mode == 2) {                                   /* exit from a thread while pollers run */
    pInitializeDriver();
    pthread_t t[4]; for (int i = 0; i < 3; ++i) pthread_create(&t[i], 0, poller, 0);
    pthread_create(&t[3], 0, exiter, 0);
    /* main never returns in mode 2; the process ends only by exiter's exit. */
    for (;;) pause();
  }
  if (mode == 3) {                                   /* fork: the child scans and exits */
    pInitializeDriver();
    pid_t c = fork();
    /* _exit skips exit handlers and library destructors in this child; the second child below uses
       exit, which runs them on its copy of the initialised driver. */
    if (c == 0) { printf("child %d\n", getpid()); fflush(stdout); _exit(0); }
    int w; waitpid(c, &w, 0);
    c = fork();
    if (c == 0) { printf("child exit()\n"); fflush(stdout); exit(0); }
    waitpid(c, &w, 0);
    /* The parent terminates only after both children ended, with its own driver state still in
       place. */
    pTerminateDriver();
    return 0;
  }
  if (mode == 7) { pInitializeDriver(); usleep(20000); pTerminateDriver(); return 0; }
  if (mode == 4) {                                   /* dlclose without TerminateDriver, reload */
    int a = scan_page(1);
    /* Unloads without TerminateDriver, then loads again and runs a full page on the new copy. */
    dlclose(lib);
    if (!open_lib()) return 2;
    int b = scan_page(1);
    /* This pTerminateDriver is bound to the reloaded library; the outer one still points into the
       first load. */
    B(TerminateDriver); pTerminateDriver();
    dlclose(lib);
    if (!open_lib()) return 2;
    int c = scan_page(1);
    printf("reload: %d %d %d\n", a, b, c);
    /* Exit status 0 only when all three pages were complete. */
    return !(a && b && c);
  }
  if (mode == 5) {                                   /* TerminateDriver + InitializeDriver, no SetScanParameter */
    int a = scan_page(1);
    /* The outer pointer is still valid because the library has not been reloaded in this mode. */
    pTerminateDriver();
    /* Skips SetScanParameter after the restart; the result is printed and the exit status is 0
       either way. */
    int b = scan_page(0);
    printf("no SetScanParameter after restart: %d %d\n", a, b);
    return 0;
  }
  if (mode == 6) {                                   /* dlclose mid-job, reload */
    B(StartScanJob); B(StartScan); B(SetScanParameter); B(InitializeScanner); B(SelectDevice);
    /* The results of this set-up are not checked. */
    pSelectDevice(""); pInitializeDriver(); pInitializeScanner();
    ScanParameter p; memset(&p, 0, sizeof p);
    p.ScanMode = 2; p.BitPerPixel = 8; p.ScanMethod = 1; p.XRes = p.YRes = 300; p.Width = 600; p.Length = 300;
    p.PixelNum = 600; p.LineNum = 300; p.EnableBatchScan = 1;
    pSetScanParameter(&p); pStartScanJob(); printf("start %d\n", pStartScan());
    /* Unloads while the started scan job was never stopped or ended. */
    dlclose(lib);
    if (!open_lib()) return 2;
    int b = scan_page(1);
    printf("after dlclose mid-job: %d\n", b);
    return 0;
  }
  return 0;
}
