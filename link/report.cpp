#include "link/report.h"

#include <string>
#include <string_view>
#include <vector>

#include "link/diagnostics.h"
#include "link/outside_text.h"
#include "link/progress.h"
#include "link/run_record.h"
#include "link/serial_line.h"
#include "link/translate.h"
#include "platform/platform.h"

ReportBuffer reportBuffer;

namespace {

// A turn that finds nothing to do blocks this long on the port and the
// keyboard instead of polling again at once: the same checks in the same
// order, without holding a whole core while the operator gets the machine
// ready. Any input, and a port that goes away, ends the wait at once, so
// the length only bounds how often an idle run wakes: once a second.
constexpr int IDLE_WAIT_MS = 1000;

constexpr std::string_view PROMPT =
    "Ligue a QRD pressionando a tecla <6>\nPara interromper, tecle <ESC>\n\nAguardando Impressora...\n\n";

// How a stage that waits for the machine ended.
enum class Waited { Done, Esc, PortGone };

// A status word of a port that went away: time-out alone, nothing ready.
bool port_gone(std::uint16_t status) { return (status & (DATA_READY | SERIAL_TIME_OUT)) == SERIAL_TIME_OUT; }

// Other processes that have the port open take bytes of the report. Finding
// them means looking at the descriptors of the machine, so the run looks
// while it waits for the machine, in short slices with a look at the port
// and the keyboard between them, and names each on standard error as it is
// found. The search ends with the wait (a report that comes first is
// received without delay), or when the platform's budget for it is spent.
class HolderSearch {
public:
    explicit HolderSearch(std::uint8_t port) : port_(port) {}

    bool done() const { return done_; }
    void step() {
        std::vector<DeviceHolder> found;
        done_ = serial_holders_search(port_, SLICE_US, found);
        for (const DeviceHolder& h : found)
            print_diagnostic(
                fill(tr("{1} is also open by process {2} ({3})"),
                     {shown_text(serial_device(port_)), std::to_string(h.pid), shown_text(h.name)}));
    }

private:
    // How long ESC and the machine's first byte may wait for one slice: well
    // within the millisecond in which ESC ends a run.
    static constexpr int SLICE_US = 250;

    std::uint8_t port_;
    bool done_ = false;  // every process was looked at
};

// Waits until the port has data or the operator presses ESC. Data that is
// ready wins over a waiting ESC: the status is read first.
Waited wait_for_data(std::uint8_t port) {
    HolderSearch holders(port);
    for (;;) {
        const std::uint16_t status = com_status(port);
        if (status & DATA_READY) return Waited::Done;
        if (port_gone(status)) return Waited::PortGone;
        if (!holders.done()) holders.step();
        if (esc_pressed()) return Waited::Esc;
        if (holders.done()) wait_for_input(port, IDLE_WAIT_MS);
    }
}

// Drops bytes up to the sync byte (Done) or stops at ESC. Entered
// with data ready. A byte received with a line error is compared like any
// other. When nothing is ready the turn waits instead of receiving into a
// time-out: a time-out's stored 0x00 could never be the sync byte, and ESC
// is seen within one short wait rather than one whole receive time-out.
// What arrived during that wait is received before the keyboard is asked,
// as a receive that waited would have done.
Waited find_sync(std::uint8_t port) {
    bool dataReady = true;
    for (;;) {
        if (!dataReady) {
            wait_for_input(port, IDLE_WAIT_MS);
            const std::uint16_t status = com_status(port);
            if (port_gone(status)) return Waited::PortGone;
            dataReady = (status & DATA_READY) != 0;
        }
        if (dataReady) {
            std::uint8_t byte = 0;
            (void)com_receive(&byte);  // line errors and time-outs don't matter here
            if (byte == SYNC_BYTE) return Waited::Done;
        }
        if (esc_pressed()) return Waited::Esc;
        const std::uint16_t status = com_status(port);
        if (port_gone(status)) return Waited::PortGone;
        dataReady = (status & DATA_READY) != 0;
    }
}

// The transfer's end by a failure: its message, and why in the run record.
bool fail_with(RunFailure failure, std::string_view message, std::string_view reason = {}) {
    run_record_failed(failure, reason);
    console_write_line(message);
    return false;
}

// "Erro: porta COM1 indisponivel (<device>: <reason>)" for port 0.
std::string port_unavailable_message(std::uint8_t port, std::string_view failure) {
    std::string message = "Erro: porta COM" + std::to_string(port + 1) + " indisponivel (";
    message.append(failure).append(")");
    return message;
}

// A port that cannot be had, or went away before the report began, for the
// reason the platform recorded.
bool port_unavailable(std::uint8_t port) {
    // Both come from outside: the device from the environment, the reason
    // from the system.
    // No device: the reason names the variable or the option that gave none.
    const std::string device = serial_device(port);
    const std::string reason = platform_last_error().message;
    const std::string failure = shown_text(device.empty() ? reason : device + ": " + reason);
    return fail_with(RunFailure::PortUnavailable, port_unavailable_message(port, failure), failure);
}

// How the payload and its checksum arrived.
enum class Received { Verified, Mismatch, LineError, Esc };

// How the wait for one byte of the frame ended.
enum class Next { Byte, LineError, Esc };

// Receives the next byte of the frame. While the machine pauses, the
// keyboard is watched as well: ESC ends the transfer at once, a byte that is
// there is taken before a waiting key is looked at, and any other key is
// lost. The line is silent when a whole receive time-out passes without a
// byte; keys do not stretch it by more than one time-out.
Next receive_frame_byte(std::uint8_t port, std::uint8_t* byte) {
    int left = SERIAL_RECEIVE_TIMEOUT_MS;
    bool keyed = false;         // a key other than ESC ended a wait early
    std::uint64_t keyedAt = 0;  // clock_ms of the first such key
    for (;;) {
        if (!wait_for_input(port, left)) return Next::LineError;
        if (!kbd_key_waiting() || (com_status(port) & DATA_READY) != 0)
            return com_receive(byte) ? Next::Byte : Next::LineError;
        if (esc_pressed()) return Next::Esc;
        const std::uint64_t now = clock_ms();
        if (!keyed) {
            keyed = true;
            keyedAt = now;
        }
        // The status just looked at the port and found nothing.
        if (now - keyedAt >= SERIAL_RECEIVE_TIMEOUT_MS) return Next::LineError;
        left = static_cast<int>(SERIAL_RECEIVE_TIMEOUT_MS - (now - keyedAt));
    }
}

Received ended_by(Next next) { return next == Next::Esc ? Received::Esc : Received::LineError; }

// Receives the announced payload and the checksum byte. Bytes go straight
// into the payload and are summed as they arrive; the progress line is
// shown meanwhile and gone when this returns, before any message. The
// keyboard is first asked once a payload byte is in: the checksum of an
// empty payload follows its length bytes without a look at it.
Received receive_payload(std::uint8_t port) {
    std::uint8_t sum = 0;
    TransferProgress progress(reportBuffer.length);
    for (std::uint16_t i = 0; i < reportBuffer.length; ++i) {
        if (const Next next = receive_frame_byte(port, &reportBuffer.payload[i]); next != Next::Byte)
            return ended_by(next);
        sum = static_cast<std::uint8_t>(sum + reportBuffer.payload[i]);
        const auto count = static_cast<std::uint16_t>(i + 1);
        run_record_received(count);
        progress.received(count);
        if (esc_pressed()) return Received::Esc;
    }
    std::uint8_t checksum = 0;
    const Next next = reportBuffer.length == 0 ? (com_receive(&checksum) ? Next::Byte : Next::LineError)
                                               : receive_frame_byte(port, &checksum);
    if (next != Next::Byte) return ended_by(next);
    return checksum == sum ? Received::Verified : Received::Mismatch;
}

}  // namespace

bool receive_report() {
    const auto port = static_cast<std::uint8_t>(lineSettings.port);
    if (!com_init(line_settings_byte(lineSettings), port)) return port_unavailable(port);
    console_write(PROMPT);

    Waited waited = wait_for_data(port);
    if (waited == Waited::Done) waited = find_sync(port);
    if (waited == Waited::PortGone) return port_unavailable(port);
    if (waited == Waited::Esc) return false;

    // The keyboard is not polled between the two length bytes.
    std::uint8_t high = 0;
    std::uint8_t low = 0;
    if (!com_receive(&high) || !com_receive(&low))
        return fail_with(RunFailure::Communication, COMMUNICATION_ERROR_MESSAGE);
    const auto announced = static_cast<std::uint16_t>(high << 8 | low);
    if (announced > REPORT_CAPACITY) return fail_with(RunFailure::ReportTooLarge, OVERSIZE_ERROR_MESSAGE);
    reportBuffer.length = announced;
    run_record_length(announced);

    switch (receive_payload(port)) {
        case Received::Verified: return true;
        case Received::Mismatch: return fail_with(RunFailure::Checksum, CHECKSUM_ERROR_MESSAGE);
        case Received::LineError: return fail_with(RunFailure::Communication, COMMUNICATION_ERROR_MESSAGE);
        case Received::Esc: break;
    }
    return false;
}

std::uint8_t next_report_byte() {
    if (reportBuffer.cursor >= REPORT_CAPACITY) return 0;
    return reportBuffer.payload[reportBuffer.cursor++];
}

std::uint16_t report_record_count() { return reportBuffer.length / REPORT_RECORD_SIZE; }
