// The serial port on Windows. The port is only ever read: it is opened for
// reading alone, with sharing 0 (Windows lets one program at a time have a
// port), no flow control of any kind, and DTR and RTS raised as the machine
// expects of a PC. Its earlier DCB and time-outs are put back on every way
// out (the guard).
//
// Reading is overlapped: one read is kept pending on the port, and its event
// is what the waits watch together with the keyboard. With all time-outs 0
// a read of n bytes completes once n bytes are there, on Windows and under
// Wine alike; the first read of a turn asks for one byte, and once it is in,
// ClearCommError says how many more are queued, which the next read then
// asks for (they are there, so it completes at once). A read left pending
// at a time-out stays pending for the next wait instead of being cancelled:
// no byte can fall between a cancel and the next read, and an idle run does
// not issue a read every 50 ms. It is cancelled when the port is given back.
//
// Line errors. Windows reports parity, framing, overrun and break per
// ClearCommError, that is per read, not per character. After each read
// completes its errors are asked, and the first character of that read
// carries them. The character that had the error is that one or one read
// just before or after it, so a frame with an error fails, at most a few
// characters early or late, never passes; which character it was cannot be
// told. fParity is on so that parity is checked; fErrorChar and fNull are
// off, so the character is passed on as received.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace {

using namespace win32_detail;

// Characters taken from the device in one read and not yet handed out.
constexpr DWORD BUFFER_SIZE = 128;

struct PortState {
    HANDLE handle = INVALID_HANDLE_VALUE;  // open and configured; INVALID otherwise
    DCB savedDcb{};                        // the device's settings before ours; valid while open
    COMMTIMEOUTS savedTimeouts{};
    HANDLE event = nullptr;  // the pending read's (manual reset)
    OVERLAPPED overlapped{};
    bool pending = false;                // a read is in flight into buffer[readAt...]
    bool sevenBit = false;               // characters are masked to 7 bits
    bool gone = false;                   // hung up or failing: waits no longer watch it
    DWORD readAt = 0;                    // where the latest read puts its bytes
    std::uint8_t buffer[BUFFER_SIZE]{};  // read, not yet handed out: [head, tail)
    DWORD head = 0;
    DWORD tail = 0;
    std::uint16_t errors[BUFFER_SIZE]{};  // SERIAL_* bits of each buffered character
    win32_detail::Quiet quiet;            // a wait just found the pending read still pending
};

PortState ports[2];

PortState* port_state(std::uint8_t port) { return port < 2 ? &ports[port] : nullptr; }

// Gives the device its earlier settings back, without input XON/XOFF: with
// it the driver would send XOFF to the machine when its buffer fills.
void give_back(PortState& p) noexcept {
    if (p.handle == INVALID_HANDLE_VALUE) return;
    (void)CancelIoEx(p.handle, nullptr);
    DCB back = p.savedDcb;
    back.fInX = FALSE;
    (void)SetCommState(p.handle, &back);  // nothing more to do if these fail
    (void)SetCommTimeouts(p.handle, &p.savedTimeouts);
}

// Handed to the guard; runs on the exit path or a control handler's thread.
void restore_ports() noexcept {
    for (PortState& p : ports) give_back(p);
}

void close_port(PortState& p) {
    (void)CancelIoEx(p.handle, nullptr);
    if (p.pending) {
        DWORD n = 0;
        (void)GetOverlappedResult(p.handle, &p.overlapped, &n, TRUE);  // cancelled: returns at once
        p.pending = false;
    }
    // The restores use the handle: it is taken from them with them held
    // off, and closed after, since a driver may take its time to close.
    HANDLE h = INVALID_HANDLE_VALUE;
    {
        const DeviceChange change;
        give_back(p);
        h = std::exchange(p.handle, INVALID_HANDLE_VALUE);
    }
    CloseHandle(h);
}

// What a change answers once the restores have run.
void note_ending() { note_error(ERROR_OPERATION_ABORTED, "the program is ending"); }

// Opens the device; the last error says why on any failure, with nothing
// left open.
bool open_port(PortState& p, const std::string& device) {
    const std::wstring path = device_path(device);
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        note_error(GetLastError());
        return false;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    COMMTIMEOUTS timeouts{};
    if (GetFileType(h) != FILE_TYPE_CHAR || !GetCommState(h, &dcb) || !GetCommTimeouts(h, &timeouts)) {
        // A file or a pipe of that name is no serial port.
        const DWORD code = GetLastError();
        CloseHandle(h);
        if (code != 0) note_error(code);
        else note_error(ERROR_NOT_SUPPORTED, "not a serial device");
        return false;
    }
    if (p.event == nullptr) p.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (p.event == nullptr) {
        const DWORD code = GetLastError();
        CloseHandle(h);
        note_error(code);
        return false;
    }
    guard_on_every_way_out(restore_ports);
    const DeviceChange change;
    if (!change.allowed()) {
        CloseHandle(h);
        note_ending();
        return false;
    }
    p.savedDcb = dcb;
    p.savedTimeouts = timeouts;
    p.handle = h;
    return true;
}

bool configure_port(PortState& p, std::uint8_t settings) {
    DCB dcb = settings_to_dcb(p.savedDcb, settings);
    // All 0: a read completes when the bytes it asks for are there, and
    // never times out by itself; the waits time it.
    COMMTIMEOUTS timeouts{};
    if (p.pending) {
        (void)CancelIoEx(p.handle, &p.overlapped);
        DWORD n = 0;
        (void)GetOverlappedResult(p.handle, &p.overlapped, &n, TRUE);
        p.pending = false;
    }
    // Only what was received before now is dropped: the handle never
    // transmits, so there is no output to purge, and purging it too would
    // flush the line a second time (Wine does each half as a flush of its own).
    bool ending = false;
    bool failed = false;
    DWORD code = 0;
    {
        const DeviceChange change;
        ending = !change.allowed();
        failed = !ending && (!SetCommState(p.handle, &dcb) || !SetCommTimeouts(p.handle, &timeouts) ||
                             !PurgeComm(p.handle, PURGE_RXABORT | PURGE_RXCLEAR));
        if (failed) code = GetLastError();
    }
    if (ending || failed) {
        close_port(p);
        if (ending) note_ending();
        else note_error(code);
        return false;
    }
    // DTR and RTS: SetCommState raises them with the ENABLE controls; a
    // driver that cannot (Wine on a pseudo-terminal) is no reason to fail.
    DWORD errors = 0;
    (void)ClearCommError(p.handle, &errors, nullptr);  // errors from before our settings are not ours
    p.sevenBit = (settings & 0x03) == 0x02;
    p.gone = false;
    p.head = p.tail = 0;
    return true;
}

void mark_gone(PortState& p, DWORD code) {
    if (p.gone) return;
    p.gone = true;
    note_error(code);
}

std::uint16_t line_errors(DWORD flags) {
    std::uint16_t status = 0;
    if (flags & CE_RXPARITY) status |= SERIAL_PARITY_ERROR;
    if (flags & CE_FRAME) status |= SERIAL_FRAMING_ERROR;
    if (flags & (CE_OVERRUN | CE_RXOVER)) status |= SERIAL_OVERRUN;
    if (flags & CE_BREAK) status |= SERIAL_BREAK;
    return status;
}

// A read of n bytes at readAt has completed: they join the buffer, with
// the errors flagged since the read before on the first of them. Answers
// how many more bytes are queued on the port, as far as the buffer has
// room for them (0 when the driver cannot say).
DWORD took_in(PortState& p, DWORD n) {
    if (n == 0) {
        // With time-outs 0 a read completes only with bytes; nothing means
        // the line is gone, as a read of 0 means hang-up on Linux.
        mark_gone(p, ERROR_BROKEN_PIPE);
        return 0;
    }
    const DWORD at = p.readAt;
    p.tail = at + n;
    for (DWORD i = at; i < p.tail; ++i) p.errors[i] = 0;
    DWORD flags = 0;
    COMSTAT stat{};
    if (!ClearCommError(p.handle, &flags, &stat)) return 0;  // a line that is gone shows in the next read
    p.errors[at] = line_errors(flags);
    const DWORD room = BUFFER_SIZE - p.tail;
    return stat.cbInQue < room ? stat.cbInQue : room;
}

// Reads count bytes at the end of the buffer, and then, as long as the
// port says more are queued, those too: they are there, so each read
// completes at once, and the port is emptied in a few reads as the POSIX
// side empties it in one. A read that does not complete at once stays
// pending for the waits.
void read_on(PortState& p, DWORD count) {
    while (count > 0 && !p.pending && !p.gone) {
        ResetEvent(p.event);
        p.overlapped = OVERLAPPED{};
        p.overlapped.hEvent = p.event;
        p.readAt = p.tail;
        if (!ReadFile(p.handle, p.buffer + p.readAt, count, nullptr, &p.overlapped)) {
            const DWORD code = GetLastError();
            if (code == ERROR_IO_PENDING) p.pending = true;
            else mark_gone(p, code);  // 109 after a hang-up; a USB adapter pulled out answers others
            return;
        }
        DWORD n = 0;
        if (!GetOverlappedResult(p.handle, &p.overlapped, &n, FALSE)) {
            mark_gone(p, GetLastError());
            return;
        }
        count = took_in(p, n);
    }
}

// Starts a turn's first read, of one byte, once the buffer is empty.
void start_read(PortState& p) {
    if (p.pending || p.gone || p.handle == INVALID_HANDLE_VALUE || p.head < p.tail) return;
    p.head = p.tail = 0;
    read_on(p, 1);
}

}  // namespace

DCB win32_detail::settings_to_dcb(const DCB& earlier, std::uint8_t settings) {
    static constexpr DWORD SPEEDS[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
    DCB d = earlier;
    d.DCBlength = sizeof d;
    d.BaudRate = SPEEDS[settings >> 5];
    d.ByteSize = static_cast<BYTE>(5 + (settings & 0x03));
    // A 5-bit word with the stop-bit flag has one and a half, as on the UART.
    d.StopBits = (settings & 0x04) == 0 ? ONESTOPBIT : d.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    switch ((settings >> 3) & 0x03) {
        case 1: d.Parity = ODDPARITY; break;
        case 3: d.Parity = EVENPARITY; break;
        default: d.Parity = NOPARITY; break;  // 00 and 10 are both no parity
    }
    d.fBinary = TRUE;
    d.fParity = TRUE;
    d.fOutxCtsFlow = FALSE;
    d.fOutxDsrFlow = FALSE;
    d.fDtrControl = DTR_CONTROL_ENABLE;
    d.fDsrSensitivity = FALSE;
    d.fTXContinueOnXoff = TRUE;
    d.fOutX = FALSE;
    d.fInX = FALSE;
    d.fErrorChar = FALSE;
    d.fNull = FALSE;
    d.fRtsControl = RTS_CONTROL_ENABLE;
    d.fAbortOnError = FALSE;
    return d;
}

std::wstring win32_detail::device_path(std::string_view device) {
    const std::wstring name = widen(device);
    if (name.rfind(L"\\\\", 0) == 0) return name;
    return L"\\\\.\\" + name;  // also for COM10 and above, which need it
}

bool serial_init(std::uint8_t port, std::uint8_t settings) {
    PortState* p = port_state(port);
    if (p == nullptr) {
        note_error(ERROR_FILE_NOT_FOUND, "no such port");
        return false;
    }
    // A port that went away since an earlier init (an adapter pulled out
    // and put back) is opened afresh, as is one whose handle no longer
    // takes settings.
    if (p->handle != INVALID_HANDLE_VALUE && p->gone) close_port(*p);
    const bool wasOpen = p->handle != INVALID_HANDLE_VALUE;
    const std::string device = serial_device(port);
    if (device.empty()) return false;  // it said why
    if (!wasOpen && !open_port(*p, device)) return false;
    // A handle that no longer takes settings gets one more try, afresh; the
    // reason of the first failure stays recorded, and the answer says which
    // counts.
    return configure_port(*p, settings) || (wasOpen && open_port(*p, device) && configure_port(*p, settings));
}

std::uint16_t serial_status(std::uint8_t port) {
    PortState* p = port_state(port);
    if (p == nullptr || p->handle == INVALID_HANDLE_VALUE) return SERIAL_TIME_OUT;
    if (p->head == p->tail && !p->gone) {
        if (p->pending && !p->quiet.trusted() && WaitForSingleObject(p->event, 0) == WAIT_OBJECT_0)
            port_collect(port);
        else start_read(*p);
    }
    if (p->head < p->tail) return SERIAL_TRANSMITTER_EMPTY | SERIAL_DATA_READY;
    return p->gone ? SERIAL_TIME_OUT : SERIAL_TRANSMITTER_EMPTY;
}

HANDLE win32_detail::port_wait_event(std::uint8_t port) {
    PortState* p = port_state(port);
    if (p == nullptr || p->handle == INVALID_HANDLE_VALUE || p->gone || p->head < p->tail) return nullptr;
    start_read(*p);
    return p->pending ? p->event : nullptr;
}

void win32_detail::port_collect(std::uint8_t port) {
    PortState* p = port_state(port);
    if (p == nullptr || !p->pending) return;
    DWORD n = 0;
    if (!GetOverlappedResult(p->handle, &p->overlapped, &n, FALSE)) {
        const DWORD code = GetLastError();
        if (code == ERROR_IO_INCOMPLETE) return;  // not done after all
        p->pending = false;
        mark_gone(*p, code);
        return;
    }
    p->pending = false;
    read_on(*p, took_in(*p, n));
}

win32_detail::Quiet& win32_detail::port_quiet(std::uint8_t port) {
    static Quiet none;  // of no port: never trusted
    return port < 2 ? ports[port].quiet : none;
}

bool win32_detail::port_open(std::uint8_t port) {
    const PortState* p = port_state(port);
    return p != nullptr && p->handle != INVALID_HANDLE_VALUE;
}

bool win32_detail::port_gone(std::uint8_t port) {
    const PortState* p = port_state(port);
    return p != nullptr && p->gone;
}

bool win32_detail::port_buffered(std::uint8_t port) {
    const PortState* p = port_state(port);
    return p != nullptr && p->head < p->tail;
}

std::uint16_t win32_detail::port_take(std::uint8_t port) {
    PortState* p = port_state(port);
    if (p == nullptr || p->head == p->tail) return 0;
    const std::uint16_t status = p->errors[p->head];
    std::uint8_t byte = p->buffer[p->head++];
    if (p->sevenBit) byte &= 0x7F;
    return static_cast<std::uint16_t>(SERIAL_TRANSMITTER_EMPTY | status | byte);
}
