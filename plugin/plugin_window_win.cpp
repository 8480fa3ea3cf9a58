// SPDX-License-Identifier: MIT
// Win32 window messages and message boxes for the DLL.
#include "plugin/plugin_window.h"

#include <windows.h>

void plugin_post_message(HostWindow window, uint32_t message) {
    PostMessageA(static_cast<HWND>(window), message, 0, 0);
}

void plugin_message_box(HostWindow owner, const char* text, const char* caption) {
    MessageBoxA(static_cast<HWND>(owner), text, caption, MB_OK);
}
