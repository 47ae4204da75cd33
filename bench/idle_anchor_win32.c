/* The yardstick for the idle wait of puxador.exe: the same wait in the
   plainest Win32 way. It opens COM1 for overlapped reading, keeps one
   one-byte read pending and waits for it and the console's input together,
   a second at most at a time, again and again; it ends on ESC or when the
   read ends (a byte, a hang-up). Under Wine a wait that runs out wakes the
   process twice (the server's answer to the request, then the time-out):
   two wake-ups a second. */
#include <windows.h>

int main(void) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE port = CreateFileW(L"\\\\.\\COM1", GENERIC_READ, 0, NULL, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, NULL);
    if (port == INVALID_HANDLE_VALUE) return 2;
    COMMTIMEOUTS none = {0};
    SetCommTimeouts(port, &none);
    OVERLAPPED read = {0};
    read.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    char byte;
    if (!ReadFile(port, &byte, 1, NULL, &read) && GetLastError() != ERROR_IO_PENDING) return 0;
    HANDLE handles[2] = {read.hEvent, in};
    for (;;) {
        const DWORD r = WaitForMultipleObjects(2, handles, FALSE, 1000);
        if (r == WAIT_OBJECT_0) return 0;
        if (r != WAIT_OBJECT_0 + 1) continue;
        INPUT_RECORD event;
        DWORD n = 0;
        if (ReadConsoleInputW(in, &event, 1, &n) && n == 1 && event.EventType == KEY_EVENT &&
            event.Event.KeyEvent.bKeyDown && event.Event.KeyEvent.wVirtualKeyCode == VK_ESCAPE)
            return 0;
    }
}
