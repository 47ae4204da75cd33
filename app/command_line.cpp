#include "app/command_line.h"
#include "app/command_line_internal.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/messages.h"
#include "link/outside_text.h"
#include "link/serial_line.h"
#include "link/translate.h"
#include "platform/platform.h"

namespace {

constexpr const char* VERSION = "1.0";

// One valid first character of an argument and the bits it stands for.
struct CharChoice {
    char text;
    std::int16_t bits;
};

constexpr CharChoice PORTS[] = {{'1', 0}, {'2', 1}};
constexpr CharChoice PARITIES[] = {{'n', 0x00}, {'o', 0x08}, {'e', 0x18}};
constexpr CharChoice WORD_LENGTHS[] = {{'7', 0x02}, {'8', 0x03}};
constexpr CharChoice STOP_BITS[] = {{'1', 0x00}, {'2', 0x04}};

constexpr int ARGUMENT_COUNT = 5;

std::optional<std::int16_t> choose(std::span<const CharChoice> choices, char first) {
    for (const CharChoice& choice : choices) {
        if (choice.text == first) return choice.bits;
    }
    return std::nullopt;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A signed decimal number the way the C library's atoi reads one, computed
// in 32 bits that wrap instead of overflowing; only the low 16 bits count.
std::uint16_t speed_value(const char* text) {
    while (is_space(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    std::uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + static_cast<std::uint32_t>(*text - '0');
    if (negative) value = 0u - value;
    return static_cast<std::uint16_t>(value);
}

std::optional<std::int16_t> choose_speed(const char* text) {
    const std::uint16_t value = speed_value(text);
    for (std::int16_t i = 0; i < static_cast<std::int16_t>(std::size(LINE_SPEEDS)); ++i) {
        if (LINE_SPEEDS[i] == value) return static_cast<std::int16_t>(i << 5);
    }
    return std::nullopt;
}

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "speed '19200' is not one of 9600 4800 2400 1200 600 300 150 110": refusal
// is the translated text, with the word as {1}.
std::string not_one_of(const char* refusal, const char* word) { return fill(refusal, {shown_text(word)}); }

// The checks of parse_arguments on count arguments (argv[1] on); on a
// refusal, why says which argument it was, or nothing when no arguments or
// "?" asked for the usage text.
bool check_arguments(int count, const char* const* argv, std::string& why) {
    if (count == 0 || (count >= 1 && std::strcmp(argv[1], "?") == 0)) return false;
    // An option after an argument is taken for one: say where options go
    // rather than count it or name it a wrong value.
    for (int i = 1; i <= count; ++i) {
        if (std::string_view(argv[i]).starts_with("--")) {
            why = fill(tr("'{1}' is an option: options come before the five arguments "
                          "(puxador --csv 1 9600 n 8 1)"),
                       {shown_text(argv[i])});
            return false;
        }
    }
    if (count != ARGUMENT_COUNT) {
        why = fill(tr("5 arguments needed (port, speed, parity, word length, stop bits), {1} given"),
                   {std::to_string(count)});
        return false;
    }

    const auto port = choose(PORTS, argv[1][0]);
    if (!port) {
        why = not_one_of(tr("port '{1}' is not one of 1 2"), argv[1]);
        return false;
    }
    lineSettings.port = *port;

    const auto speed = choose_speed(argv[2]);
    if (!speed) {
        why = not_one_of(tr("speed '{1}' is not one of 9600 4800 2400 1200 600 300 150 110"), argv[2]);
        return false;
    }
    lineSettings.speedBits = *speed;

    const auto parity = choose(PARITIES, folded(argv[3][0]));
    if (!parity) {
        why = not_one_of(tr("parity '{1}' is not one of n o e"), argv[3]);
        return false;
    }
    lineSettings.parityBits = *parity;

    const auto wordLength = choose(WORD_LENGTHS, argv[4][0]);
    if (!wordLength) {
        why = not_one_of(tr("word length '{1}' is not one of 8 7"), argv[4]);
        return false;
    }
    lineSettings.wordLengthBits = *wordLength;

    const auto stopBits = choose(STOP_BITS, argv[5][0]);
    if (!stopBits) {
        why = not_one_of(tr("stop bits '{1}' is not one of 1 2"), argv[5]);
        return false;
    }
    lineSettings.stopBits = *stopBits;
    return true;
}

}  // namespace

void print_banner() {
    console_write(std::string("\nCOLETOR V") + VERSION +
                  " - Le cheques da QRD500 e grava o arquivo QRDOUT.DBF\n");
    console_write("--------------------------------\n");
    console_write("VELARIS S/A Produtos Eletronicos\n\n");  // a blank line follows it
}

void print_usage() {
    console_write_line("\nSintaxe: puxador <porta com> <vel> <paridade> <tamanho palavra> <stop bits>\n");
    console_write_line("         porta com           : 1|2");
    console_write_line("         vel                 : 9600|4800|2400|1200|600|300|150|110 bauds");
    console_write_line("         paridade            : n|o|e - nao, impar, par");
    console_write_line("         tamanho da palavra  : 8|7 bits");
    console_write_line("         numero de stop bits : 1|2");
}

namespace {

// The device a port would open now; where there is none (a variable too
// long to be a name), why.
std::string device_now(std::uint8_t port) {
    platform_error_clear();
    const std::string device = serial_device(port);
    return shown_text(device.empty() ? platform_last_error().message : device);
}

}  // namespace

void print_help() {
    // The devices as this run would open them: the environment's or the
    // built-in ones.
    print_text(fill(tr("Options, before the five arguments:\n"
                       "  --csv            also write qrdout.csv, the table for spreadsheets\n"
                       "  --device DEVICE  open DEVICE for the port argument in this run,\n"
                       "                   in place of PUXADOR_COM1 or PUXADOR_COM2\n"
                       "  --help           this text\n"
                       "  --version        the version alone\n"
                       "Environment:\n"
                       "  PUXADOR_COM1     the device of port 1 (now {1})\n"
                       "  PUXADOR_COM2     the device of port 2 (now {2})\n"
                       "These lines are in Portuguese where the user's language is Portuguese\n"
                       "(on Linux LANGUAGE, LC_ALL, LC_MESSAGES or LANG), in English otherwise.\n"
                       "Exit status: 1 when the table was written, 0 otherwise.\n"),
                    {device_now(0), device_now(1)}));
}

CommandOptions parse_options(int argc, const char* const* argv) {
    CommandOptions options;
    for (int i = 1; i < argc && std::string_view(argv[i]).starts_with("--"); ++i) {
        const std::string_view word = argv[i];
        if (word == "--csv") {
            options.csv = true;
        } else if (word == "--help") {
            options.help = true;
        } else if (word == "--version") {
            options.version = true;
        } else if (word == "--device") {
            // The next word is the device, whatever it looks like.
            const char* device = i + 1 < argc ? argv[++i] : "";
            options.deviceMissing = options.deviceMissing || *device == '\0';
            options.device = device;
        } else if (options.unknown.empty()) {
            options.unknown = shown_text(word);
        }
        options.skipped = i;
    }
    return options;
}

std::string version_line() { return std::string(PROGRAM_NAME) + " " + VERSION; }

bool parse_command_line(int argc, const char* const* argv, std::string* refusal) {
    const LineSettings saved = lineSettings;
    if (parse_arguments(argc, argv, refusal)) return true;
    lineSettings = saved;
    return false;
}

bool parse_arguments(int argc, const char* const* argv, std::string* refusal) {
    const int count = argc > 0 ? argc - 1 : 0;  // without the program name
    std::string why;
    const bool passed = check_arguments(count, argv, why);
    if (refusal != nullptr) *refusal = why;
    return passed;
}
