/* A library the test program imports and the test never puts beside it. */
__declspec(dllexport) int KqAbsentValue(void) { return 7; }
