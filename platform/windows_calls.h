// The Windows calls the recorder makes, declared with their Windows signatures so
// that recorder/ never includes <windows.h>. The Windows build links KERNEL32 and
// USER32; the Linux build links stand-ins.
#pragma once

extern "C" {
unsigned int GetPrivateProfileIntA(const char* section, const char* key, int defaultValue,
                                   const char* fileName);
unsigned long GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                       char* returned, unsigned long size, const char* fileName);
short GetAsyncKeyState(int virtualKey);
}
