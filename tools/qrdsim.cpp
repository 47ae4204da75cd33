// qrdsim: plays the QRD500 cheque printer on a serial line. It sends one
// report frame, built from a file of cheques, from seeded random cheques or
// from raw payload bytes, on a serial device or on a pseudo-terminal that it
// creates, and can spoil the frame in the ways a real line or machine does.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/qrd_frame.h"
#include "tools/qrd_line.h"

namespace {

using namespace qrdsim;

// Exit statuses.
constexpr int EXIT_SENT = 0;        // the whole frame went out (or was printed)
constexpr int EXIT_USAGE = 1;       // bad options or bad input
constexpr int EXIT_LINE = 2;        // the line could not be set up or cannot do what was asked
constexpr int EXIT_NO_RECEIVER = 3; // nobody opened the pseudo-terminal within --wait
constexpr int EXIT_CUT_SHORT = 4;   // the receiver went away or stopped reading first

constexpr int DEFAULT_SETTLE_MS = 200;
constexpr int DEFAULT_PTY_HOLD_MS = 5000;

constexpr std::string_view HELP = R"(Usage: qrdsim SOURCE LINE [OPTIONS]
Plays the QRD500: sends one report frame (0x55, 16-bit length high byte
first, payload, 8-bit sum of the payload) on a serial line, then exits.

Source of the payload (exactly one):
  --cheques FILE       one cheque a line: day month spare payee bank
                       amountCents amountPrefix; decimal (day -1 is 0xFF,
                       bank -99 is 0xFF9D) or 0x-hex; '#' starts a comment;
                       FILE "-" is standard input
  --random N           N ordinary random cheques (with --seed S, default 1)
  --payload-hex HEX    raw payload bytes, e.g. "61 62 63" or "ff00ff"
  --save-cheques FILE  also write the cheques sent, in the --cheques format

Line (exactly one):
  --pty                create a pseudo-terminal and print its slave path on
                       standard output (one line); sending starts only once a
                       receiver has opened and configured it
  --link PATH          with --pty: make PATH a symlink to the slave (e.g.
                       ports/com1), removed again at exit
  --device PATH        a serial device, configured raw with the format below
  --print              send nothing: print the bytes as hex on standard output

Format and timing:
  --baud B             speed (default 9600); bytes are paced at bits per
                       character / B, as a UART sends them
  --parity n|o|e --data-bits 7|8 --stop-bits 1|2   (default n 8 1)
  --no-pace            write as fast as the line takes the bytes
  --burst N            with --pty, paced: hand the bytes over N at a time,
                       each group when its last byte would have arrived, as
                       a UART's receive FIFO does (default 1)
  --delay SECONDS      "switch on" SECONDS after the receiver opened the line
                       (default 0), counting down on standard error: time
                       for a person at the receiver to try ESC
  --settle MS          with --pty: after a receiver shows itself by only one
                       sign (settings changed, input flushed), wait this long
                       for the other (default 200)
  --wait MS            with --pty: give up when no receiver came (default:
                       wait for ever)
  --hold MS            after the last byte keep the line open: on a pty until
                       the receiver closes it, at most MS (default 5000); on
                       a device MS after the output drained (default 0)

Faults:
  --garbage N          N bytes (never 0x55) before the sync byte
  --bad-checksum       send the payload's sum plus one
  --length L           announce L (0..65535) whatever the payload's size
                       (the checksum still covers the payload sent)
  --silence-after N    send only the first N bytes of the frame, then fall
                       silent and hold the line
  --line-error-at N    frame byte N (0 is the sync byte) goes out with a
                       line error: a parity or framing error on a real UART;
                       impossible on a pseudo-terminal (refused)

Exit status: 0 sent, 1 bad usage or input, 2 line set-up failed or cannot
make the fault, 3 no receiver within --wait, 4 the receiver closed the port
or stopped reading before the end.
)";

struct Options {
    enum class Source { None, Cheques, Random, PayloadHex };
    enum class Target { None, Pty, Device, Print };

    Source source = Source::None;
    std::string chequesPath;
    std::size_t randomCount = 0;
    std::uint64_t seed = 1;
    std::string payloadHex;
    std::string saveCheques;

    Target target = Target::None;
    std::string device;
    std::string link;

    LineFormat format;
    bool paced = true;
    std::size_t burst = 1;
    long delaySeconds = 0;
    long settleMs = DEFAULT_SETTLE_MS;
    long waitMs = 0;
    std::optional<long> holdMs;

    std::size_t garbage = 0;
    bool badChecksum = false;
    std::optional<long> length;
    std::optional<std::size_t> silenceAfter;
    std::optional<std::size_t> lineErrorAt;
};

struct UsageError {
    std::string message;
};

// The link to remove at exit, also from a signal handler.
char linkToRemove[4096];

// The countdown's line is on the terminal: a signal handler erases it.
volatile sig_atomic_t countLineShown = 0;

void remove_link() {
    if (linkToRemove[0] != '\0') (void)unlink(linkToRemove);
    linkToRemove[0] = '\0';
}

void on_fatal_signal(int signal) {
    if (linkToRemove[0] != '\0') (void)unlink(linkToRemove);
    if (countLineShown) {
        const ssize_t erased = write(STDERR_FILENO, "\r\033[K", 4);
        (void)erased;  // nothing more can be done about a terminal that is gone
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(signal, &dfl, nullptr);
    raise(signal);
}

void catch_fatal_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

long parse_long(std::string_view option, std::string_view text, long min, long max) {
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        throw UsageError{std::string(option) + " needs a whole number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not '" + std::string(text) + "'"};
    }
    return value;
}

Options parse_options(int argc, char** argv, bool& wantHelp) {
    Options o;
    wantHelp = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view inlineValue;
        bool hasInline = false;
        if (arg.starts_with("--")) {
            if (const auto eq = arg.find('='); eq != std::string_view::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInline = true;
            }
        }
        auto value = [&]() -> std::string_view {
            if (hasInline) return inlineValue;
            if (i + 1 >= argc) throw UsageError{std::string(arg) + " needs a value"};
            return argv[++i];
        };
        auto flag = [&]() {
            if (hasInline) throw UsageError{std::string(arg) + " takes no value"};
        };
        auto set_source = [&](Options::Source s) {
            if (o.source != Options::Source::None)
                throw UsageError{"give one source: --cheques, --random or --payload-hex"};
            o.source = s;
        };
        auto set_target = [&](Options::Target t) {
            if (o.target != Options::Target::None) throw UsageError{"give one line: --pty, --device or --print"};
            o.target = t;
        };

        if (arg == "--help" || arg == "-h") {
            wantHelp = true;
            return o;
        } else if (arg == "--cheques") {
            set_source(Options::Source::Cheques);
            o.chequesPath = value();
        } else if (arg == "--random") {
            set_source(Options::Source::Random);
            o.randomCount = static_cast<std::size_t>(parse_long(arg, value(), 0, MAX_PAYLOAD / CHEQUE_SIZE));
        } else if (arg == "--seed") {
            o.seed = static_cast<std::uint64_t>(parse_long(arg, value(), 0, 0x7FFFFFFFFFFFFFFF));
        } else if (arg == "--payload-hex") {
            set_source(Options::Source::PayloadHex);
            o.payloadHex = value();
        } else if (arg == "--save-cheques") {
            o.saveCheques = value();
        } else if (arg == "--pty") {
            flag();
            set_target(Options::Target::Pty);
        } else if (arg == "--device") {
            set_target(Options::Target::Device);
            o.device = value();
            if (o.device.empty()) throw UsageError{"--device needs a path"};
        } else if (arg == "--print") {
            flag();
            set_target(Options::Target::Print);
        } else if (arg == "--link") {
            o.link = value();
            if (o.link.empty() || o.link.size() >= sizeof linkToRemove) throw UsageError{"--link needs a path"};
        } else if (arg == "--baud") {
            o.format.baud = parse_long(arg, value(), 1, 4'000'000);
        } else if (arg == "--parity") {
            const std::string_view v = value();
            if (v != "n" && v != "o" && v != "e") throw UsageError{"--parity is n, o or e"};
            o.format.parity = v[0];
        } else if (arg == "--data-bits") {
            o.format.dataBits = static_cast<int>(parse_long(arg, value(), 7, 8));
        } else if (arg == "--stop-bits") {
            o.format.stopBits = static_cast<int>(parse_long(arg, value(), 1, 2));
        } else if (arg == "--no-pace") {
            flag();
            o.paced = false;
        } else if (arg == "--burst") {
            o.burst = static_cast<std::size_t>(parse_long(arg, value(), 1, 64));
        } else if (arg == "--delay") {
            o.delaySeconds = parse_long(arg, value(), 0, 3600);
        } else if (arg == "--settle") {
            o.settleMs = parse_long(arg, value(), 0, 60'000);
        } else if (arg == "--wait") {
            o.waitMs = parse_long(arg, value(), 1, 86'400'000);
        } else if (arg == "--hold") {
            o.holdMs = parse_long(arg, value(), 0, 3'600'000);
        } else if (arg == "--garbage") {
            o.garbage = static_cast<std::size_t>(parse_long(arg, value(), 0, 1'000'000));
        } else if (arg == "--bad-checksum") {
            flag();
            o.badChecksum = true;
        } else if (arg == "--length") {
            o.length = parse_long(arg, value(), 0, 65535);
        } else if (arg == "--silence-after") {
            o.silenceAfter = static_cast<std::size_t>(parse_long(arg, value(), 0, 65539));
        } else if (arg == "--line-error-at") {
            o.lineErrorAt = static_cast<std::size_t>(parse_long(arg, value(), 0, 65538));
        } else {
            throw UsageError{"unknown option '" + std::string(argv[i]) + "'"};
        }
    }
    if (o.source == Options::Source::None) throw UsageError{"no source: give --cheques, --random or --payload-hex"};
    if (o.target == Options::Target::None) throw UsageError{"no line: give --pty, --device or --print"};
    if (!o.link.empty() && o.target != Options::Target::Pty) throw UsageError{"--link goes with --pty"};
    if (o.delaySeconds > 0 && o.target == Options::Target::Print)
        throw UsageError{"--delay needs a line: --pty or --device"};
    return o;
}

std::vector<std::uint8_t> build_payload(const Options& o) {
    std::string error;
    std::vector<Cheque> cheques;
    switch (o.source) {
        case Options::Source::Cheques: {
            std::optional<std::vector<Cheque>> parsed;
            if (o.chequesPath == "-") {
                parsed = parse_cheques(std::cin, "<stdin>", error);
            } else {
                std::ifstream in(o.chequesPath);
                if (!in) throw UsageError{o.chequesPath + ": " + strerror(errno)};
                parsed = parse_cheques(in, o.chequesPath, error);
            }
            if (!parsed) throw UsageError{error};
            cheques = std::move(*parsed);
            break;
        }
        case Options::Source::Random:
            cheques = random_cheques(o.randomCount, o.seed);
            break;
        case Options::Source::PayloadHex: {
            auto bytes = parse_hex(o.payloadHex, error);
            if (!bytes) throw UsageError{error};
            if (!o.saveCheques.empty()) throw UsageError{"--save-cheques needs --cheques or --random"};
            return std::move(*bytes);
        }
        case Options::Source::None:
            break;
    }
    if (!o.saveCheques.empty()) {
        std::ofstream out(o.saveCheques);
        out << format_cheques(cheques);
        out.close();
        if (!out) throw UsageError{o.saveCheques + ": cannot write it"};
    }
    return encode_cheques(cheques);
}

void say(const std::string& text) { std::cerr << "qrdsim: " << text << std::endl; }

int report_send(const SendResult& r, std::size_t total) {
    switch (r.end) {
        case SendEnd::Sent:
            return EXIT_SENT;
        case SendEnd::ReceiverGone:
            say("the receiver closed the port after " + std::to_string(r.sent) + " of " +
                std::to_string(total) + " bytes");
            return EXIT_CUT_SHORT;
        case SendEnd::Stalled:
            say("the receiver stopped reading after " + std::to_string(r.sent) + " of " +
                std::to_string(total) + " bytes");
            return EXIT_CUT_SHORT;
        case SendEnd::Failed:
            say(r.error);
            return EXIT_LINE;
    }
    return EXIT_LINE;
}

// The receiver prints its prompt just after it has configured the port,
// which is when the count starts: the first count waits this long so that
// it comes below the prompt, not into it.
constexpr auto FIRST_COUNT_AFTER = std::chrono::milliseconds(250);

// Keeps the line open for seconds before the machine "switches on", and
// counts down on standard error meanwhile: on a terminal one line, rewritten
// in place and erased at the end; elsewhere one line a second. False when
// the receiver closed the port first.
bool count_down(Line& line, long seconds) {
    using Clock = std::chrono::steady_clock;
    const bool onTerminal = isatty(STDERR_FILENO) == 1;
    const auto start = Clock::now();
    const auto stays_until = [&](Clock::time_point when) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
        return !line.hold(static_cast<int>(std::max<long long>(ms, 0)));
    };
    bool stayed = stays_until(start + FIRST_COUNT_AFTER);
    for (long left = seconds; stayed && left > 0; --left) {
        const std::string text = "qrdsim: switching the QRD500 on in " + std::to_string(left) + " s";
        if (onTerminal) {
            std::cerr << "\r\033[K" << text << std::flush;
            countLineShown = 1;
        } else {
            std::cerr << text << std::endl;
        }
        stayed = stays_until(start + std::chrono::seconds(seconds - left + 1));
    }
    if (onTerminal) {
        std::cerr << "\r\033[K" << std::flush;
        countLineShown = 0;
    }
    return stayed;
}

int run(const Options& o) {
    const std::vector<std::uint8_t> payload = build_payload(o);
    FrameOptions frameOptions;
    if (o.length) frameOptions.announcedLength = static_cast<std::uint16_t>(*o.length);
    frameOptions.badChecksum = o.badChecksum;
    const std::vector<std::uint8_t> frame = build_frame(payload, frameOptions);

    if (o.silenceAfter && *o.silenceAfter >= frame.size())
        throw UsageError{"--silence-after " + std::to_string(*o.silenceAfter) + ": the frame is only " +
                         std::to_string(frame.size()) + " bytes"};
    if (o.lineErrorAt && *o.lineErrorAt >= frame.size())
        throw UsageError{"--line-error-at " + std::to_string(*o.lineErrorAt) + ": the frame is only " +
                         std::to_string(frame.size()) + " bytes"};

    // What goes out: the garbage, then the frame up to the silence.
    std::vector<std::uint8_t> wire = garbage_bytes(o.garbage, o.seed);
    const std::size_t frameStart = wire.size();
    wire.insert(wire.end(), frame.begin(),
                frame.begin() + static_cast<std::ptrdiff_t>(o.silenceAfter.value_or(frame.size())));
    std::optional<std::size_t> errorAt;
    if (o.lineErrorAt) errorAt = frameStart + *o.lineErrorAt;

    if (o.target == Options::Target::Print) {
        static constexpr char DIGITS[] = "0123456789abcdef";
        std::string hex;
        for (std::size_t i = 0; i < wire.size(); ++i) {
            if (i > 0) hex += (i % 16 == 0) ? '\n' : ' ';
            hex += DIGITS[wire[i] >> 4];
            hex += DIGITS[wire[i] & 0x0F];
        }
        std::cout << hex << '\n';
        return EXIT_SENT;
    }

    Pacing pacing = pacing_for(o.format, o.paced);
    pacing.burst = o.burst;
    std::string error;
    std::unique_ptr<Line> line;
    if (o.target == Options::Target::Pty) {
        if (o.lineErrorAt) {
            say("--line-error-at: a pseudo-terminal carries only clean bytes (no parity or framing "
                "error can be made on it); use --device with a real serial port");
            return EXIT_LINE;
        }
        auto pty = std::make_unique<PtyLine>(pacing, error);
        if (pty->master() < 0) {
            say(error);
            return EXIT_LINE;
        }
        if (!o.link.empty()) {
            std::error_code ec;
            const std::filesystem::path link(o.link);
            if (link.has_parent_path()) std::filesystem::create_directories(link.parent_path(), ec);
            std::filesystem::remove(link, ec);
            std::filesystem::create_symlink(pty->slave_path(), link, ec);
            if (ec) {
                say("--link " + o.link + ": " + ec.message());
                return EXIT_LINE;
            }
            o.link.copy(linkToRemove, sizeof linkToRemove - 1);
        }
        // The one line on standard output: whoever started us may now start
        // the receiver.
        std::cout << pty->slave_path() << std::endl;
        say("waiting for a receiver to open and configure " + pty->slave_path());
        switch (pty->wait_for_receiver(static_cast<int>(o.settleMs), o.waitMs)) {
            case WaitEnd::Ready:
                break;
            case WaitEnd::TimedOut:
                say("no receiver came within " + std::to_string(o.waitMs) + " ms");
                return EXIT_NO_RECEIVER;
            case WaitEnd::Failed:
                say(std::string("watching the pseudo-terminal: ") + strerror(errno));
                return EXIT_LINE;
        }
        line = std::move(pty);
    } else {
        auto device = std::make_unique<DeviceLine>(o.device, o.format, pacing, error);
        if (device->fd() < 0) {
            say(error);
            return EXIT_LINE;
        }
        if (o.lineErrorAt && !device->can_make_line_errors()) {
            say("--line-error-at: " + o.device + " does not keep a parity setting (a pseudo-terminal?), "
                "so it cannot send a byte with a line error");
            return EXIT_LINE;
        }
        line = std::move(device);
    }

    if (o.delaySeconds > 0 && !count_down(*line, o.delaySeconds)) {
        say("the receiver closed the port before the machine switched on");
        return EXIT_CUT_SHORT;
    }
    say("sending " + std::to_string(wire.size()) + " bytes (" + std::to_string(o.garbage) + " garbage, frame of " +
        std::to_string(frame.size()) + (o.silenceAfter ? ", cut after " + std::to_string(*o.silenceAfter) : "") +
        ")" + (pacing.paced ? " at " + std::to_string(o.format.baud) + " baud" : ", not paced"));
    const SendResult sent = line->send(wire, errorAt);
    const int status = report_send(sent, wire.size());
    if (status == EXIT_SENT) {
        const bool isPty = o.target == Options::Target::Pty;
        // Whether the receiver closed the port or the hold ran out, the frame is out.
        (void)line->hold(static_cast<int>(o.holdMs.value_or(isPty ? DEFAULT_PTY_HOLD_MS : 0)));
    }
    if (line->received_back() > 0)
        say("the receiver wrote " + std::to_string(line->received_back()) + " bytes back on the line");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    bool wantHelp = false;
    try {
        const Options options = parse_options(argc, argv, wantHelp);
        if (wantHelp) {
            std::cout << HELP;
            return EXIT_SENT;
        }
        catch_fatal_signals();
        const int status = run(options);
        remove_link();
        return status;
    } catch (const UsageError& e) {
        remove_link();
        std::cerr << "qrdsim: " << e.message << "\n(qrdsim --help lists the options)\n";
        return EXIT_USAGE;
    } catch (const std::exception& e) {
        remove_link();
        std::cerr << "qrdsim: " << e.what() << '\n';
        return EXIT_LINE;
    }
}
