// SPDX-License-Identifier: MIT
// The DLL's entry point: nothing to set up or release for any notification.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
