#include "link/report.h"

#include <string>
#include <string_view>

#include "link/outside_text.h"
#include "link/progress.h"
#include "link/run_record.h"
#include "link/serial_line.h"
#include "platform/platform.h"

ReportBuffer reportBuffer;

namespace {

// A turn that finds nothing to do blocks this long on the port and the
// keyboard instead of polling again at once: the same checks in the same
// order, without holding a whole core while the operator gets the machine
// ready. Any input ends the wait early.
constexpr int IDLE_WAIT_MS = 50;

constexpr std::string_view PROMPT =
    "Ligue a QRD pressionando a tecla <6>\nPara interromper, tecle <ESC>\n\nAguardando Impressora...\n\n";

// How a stage that waits for the machine ended.
enum class Waited { Done, Esc, PortGone };

// A status word of a port that went away: time-out alone, nothing ready.
bool port_gone(std::uint16_t status) { return (status & (DATA_READY | SERIAL_TIME_OUT)) == SERIAL_TIME_OUT; }

// Waits until the port has data or the operator presses ESC. Data that is
// ready wins over a waiting ESC: the status is read first.
Waited wait_for_data(std::uint8_t port) {
    for (;;) {
        const std::uint16_t status = com_status(port);
        if (status & DATA_READY) return Waited::Done;
        if (port_gone(status)) return Waited::PortGone;
        if (esc_pressed()) return Waited::Esc;
        wait_for_input(port, IDLE_WAIT_MS);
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

// A port that cannot be had, or went away before the report began, for the
// reason the platform recorded.
bool port_unavailable(std::uint8_t port) {
    // Both come from outside: the device from the environment, the reason
    // from the system.
    const std::string failure = shown_text(serial_device(port) + ": " + platform_last_error().message);
    return fail_with(RunFailure::PortUnavailable, port_unavailable_message(port, failure), failure);
}

// How the payload and its checksum arrived.
enum class Received { Verified, Mismatch, LineError, Esc };

// Receives the announced payload and the checksum byte. Bytes go straight
// into the payload and are summed as they arrive; the progress line is
// shown meanwhile and gone when this returns, before any message.
Received receive_payload() {
    std::uint8_t sum = 0;
    TransferProgress progress(reportBuffer.length);
    for (std::uint16_t i = 0; i < reportBuffer.length; ++i) {
        if (!com_receive(&reportBuffer.payload[i])) return Received::LineError;
        sum = static_cast<std::uint8_t>(sum + reportBuffer.payload[i]);
        const auto count = static_cast<std::uint16_t>(i + 1);
        run_record_received(count);
        progress.received(count);
        if (esc_pressed()) return Received::Esc;
    }
    std::uint8_t checksum = 0;
    if (!com_receive(&checksum)) return Received::LineError;
    return checksum == sum ? Received::Verified : Received::Mismatch;
}

}  // namespace

bool receive_report() {
    const auto port = static_cast<std::uint8_t>(lineSettings.port);
    platform_error_clear();
    (void)com_init(line_settings_byte(lineSettings), port);  // its status word tells nothing
    if (platform_last_error().code != 0) return port_unavailable(port);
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

    switch (receive_payload()) {
        case Received::Verified:
            return true;
        case Received::Mismatch:
            return fail_with(RunFailure::Checksum, CHECKSUM_ERROR_MESSAGE);
        case Received::LineError:
            return fail_with(RunFailure::Communication, COMMUNICATION_ERROR_MESSAGE);
        case Received::Esc:
            break;
    }
    return false;
}

std::string port_unavailable_message(std::uint8_t port, std::string_view failure) {
    std::string message = "Erro: porta COM" + std::to_string(port + 1) + " indisponivel (";
    message.append(failure).append(")");
    return message;
}

std::uint8_t next_report_byte() {
    if (reportBuffer.cursor >= REPORT_CAPACITY) return 0;
    return reportBuffer.payload[reportBuffer.cursor++];
}

std::uint16_t report_record_count() { return reportBuffer.length / REPORT_RECORD_SIZE; }
