/* A program that cannot start without kq_absent.dll, which it imports. */
__declspec(dllimport) int KqAbsentValue(void);

int main(void) { return KqAbsentValue(); }
