// Receives one report through the scripted fake port, where the input
// decides every event of the line: the bytes and their line-status bits,
// quiet spells longer than the receive time-out, keys and a hang-up.
// Whatever the line does, the transfer ends in one of its endings, stores
// nothing outside the payload area, and says nothing but its own texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "link/report.h"
#include "link/serial_line.h"

namespace {

const std::string PROMPT =
    "Ligue a QRD pressionando a tecla <6>\nPara interromper, tecle <ESC>\n\nAguardando Impressora...\n\n";
// A hang-up's reason; the message names the port's device before it.
const std::string GONE = "Input/output error";
const std::string UNAVAILABLE[2] = {"Erro: porta COM1 indisponivel (ports/com1: " + GONE + ")\n",
                                    "Erro: porta COM2 indisponivel (ports/com2: " + GONE + ")\n"};
const std::string FAILURES[] = {"Erro: falha na comunicacao\n", "Erro: checksum\n",
                                "Erro: relatorio maior que 5850 bytes\n"};

// Status bits a byte may arrive with: clean, each line error, data ready
// and the transmitter bits, a time-out bit on a byte.
constexpr std::uint16_t STATUSES[8] = {0, 0, 0, 0x0200, 0x0400, 0x0800, 0x1000, 0x6100};

constexpr std::uint16_t CURSOR_MARK = 0x1234;  // where a store past the payload would show

}  // namespace

// Input: one byte of settings (bit 0 the port), then pairs of an event byte
// and a value. Event byte: bits 0-1 the kind (0, 1 a byte; 2 a quiet spell;
// 3 a key, or a hang-up when bit 7 is set), bits 2-4 a byte's status.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fake::reset();
    const std::uint8_t port = size > 0 ? (data[0] & 1) : 0;
    lineSettings = {static_cast<std::int16_t>(port), 0xE0, 0x00, 0x03, 0x00};
    reportBuffer = {};
    reportBuffer.cursor = CURSOR_MARK;

    std::vector<fake::Event> script;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        const std::uint8_t op = data[i];
        const std::uint8_t value = data[i + 1];
        switch (op & 3) {
            case 0:
            case 1: script.push_back(fake::byte(value, STATUSES[(op >> 2) & 7])); break;
            case 2: script.push_back(fake::silence()); break;
            default:
                if (op & 0x80) script.push_back(fake::hang_up(GONE));
                else script.push_back(fake::key((value & 1) ? 27 : value));
                break;
        }
    }
    // An operator who gives up at last: without it a line that falls silent
    // while the run waits would be waited on for ever, as it should be.
    script.push_back(fake::key(27));
    fake::serial_script(script);

    const bool ok = receive_report();

    if (reportBuffer.cursor != CURSOR_MARK || reportBuffer.length > REPORT_CAPACITY) __builtin_trap();
    const std::string& said = fake::console();
    if (ok) {
        if (said != PROMPT) __builtin_trap();
        if (report_record_count() != reportBuffer.length / REPORT_RECORD_SIZE) __builtin_trap();
        return 0;
    }
    if (said == PROMPT || said == UNAVAILABLE[port] || said == PROMPT + UNAVAILABLE[port]) return 0;
    for (const std::string& failure : FAILURES)
        if (said == PROMPT + failure) return 0;
    __builtin_trap();
}
