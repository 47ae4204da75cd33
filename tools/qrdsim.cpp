// qrdsim: plays the QRD500 cheque printer on a serial line. It sends one
// report frame, built from a file of cheques, from seeded random cheques or
// from raw payload bytes, on a serial device or on a pseudo-terminal that it
// creates, and can spoil the frame in the ways a machine or a line does.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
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
constexpr int EXIT_SENT = 0;         // the whole frame went out (or was printed)
constexpr int EXIT_USAGE = 1;        // bad options or bad input
constexpr int EXIT_LINE = 2;         // the line could not be set up
constexpr int EXIT_NO_RECEIVER = 3;  // nobody opened the pseudo-terminal within --wait
constexpr int EXIT_CUT_SHORT = 4;    // the receiver went away or stopped reading first

// A receiver shows itself on the pty by two signs (its settings changed, its
// input flushed); after one, the other gets this long to come.
constexpr int SETTLE_MS = 200;
// After the last byte the pty stays open until the receiver closes it, at
// most this long: closing it sooner would throw away what it has not read.
constexpr int PTY_HOLD_MS = 5000;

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
  --parity n|o|e --data-bits 7|8 --stop-bits 1|2   (default n 8 1): set on
                       the device; the pace counts their bits on any line
  --no-pace            write as fast as the line takes the bytes
  --burst N            with --pty, paced: hand the bytes over N at a time,
                       each group when its last byte would have arrived, as
                       a UART's receive FIFO does (default 1)
  --delay SECONDS      "switch on" SECONDS after the receiver opened the line
                       (default 0), counting down on standard error: time
                       for a person at the receiver to try ESC
  --wait MS            with --pty: give up when no receiver came (default:
                       wait for ever)

Faults:
  --garbage N          N bytes (never 0x55) before the sync byte
  --bad-checksum       send the payload's sum plus one
  --length L           announce L (0..65535) whatever the payload's size
                       (the checksum still covers the payload sent)
  --silence-after N    send only the first N bytes of the frame, then fall
                       silent and hold the line

Exit status: 0 sent, 1 bad usage or input, 2 line set-up failed, 3 no
receiver within --wait, 4 the receiver closed the port or stopped reading
before the end.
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
    long waitMs = 0;

    std::size_t garbage = 0;
    bool badChecksum = false;
    std::optional<long> length;
    std::optional<std::size_t> silenceAfter;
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

// One option being read: its name, and its value, given inline
// (--baud=9600) or as the next argument.
class Argument {
public:
    std::string_view name;

    Argument(int argc, char** argv, int& i) : name(argv[i]), argc_(argc), argv_(argv), i_(i) {
        if (name.starts_with("--")) {
            if (const auto eq = name.find('='); eq != std::string_view::npos) {
                inline_ = name.substr(eq + 1);
                name = name.substr(0, eq);
                hasInline_ = true;
            }
        }
    }

    std::string_view value() {
        if (hasInline_) return inline_;
        if (i_ + 1 >= argc_) throw UsageError{std::string(name) + " needs a value"};
        return argv_[++i_];
    }

    void no_value() const {
        if (hasInline_) throw UsageError{std::string(name) + " takes no value"};
    }

    // Fixed width: on a 32-bit machine long would not hold the seed's range.
    std::int64_t number(std::int64_t min, std::int64_t max) {
        const std::string_view text = value();
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc() || end != text.data() + text.size() || n < min || n > max) {
            throw UsageError{std::string(name) + " needs a whole number from " + std::to_string(min) +
                             " to " + std::to_string(max) + ", not '" + std::string(text) + "'"};
        }
        return n;
    }

private:
    int argc_;
    char** argv_;
    int& i_;
    std::string_view inline_;
    bool hasInline_ = false;
};

void set_source(Options& o, Options::Source s) {
    if (o.source != Options::Source::None)
        throw UsageError{"give one source: --cheques, --random or --payload-hex"};
    o.source = s;
}

void set_target(Options& o, Options::Target t) {
    if (o.target != Options::Target::None) throw UsageError{"give one line: --pty, --device or --print"};
    o.target = t;
}

// Each of these takes the options of one group of the help and says whether
// the argument was one of them.
bool source_option(Options& o, Argument& arg) {
    if (arg.name == "--cheques") {
        set_source(o, Options::Source::Cheques);
        o.chequesPath = arg.value();
    } else if (arg.name == "--random") {
        set_source(o, Options::Source::Random);
        o.randomCount = static_cast<std::size_t>(arg.number(0, MAX_PAYLOAD / CHEQUE_SIZE));
    } else if (arg.name == "--seed") {
        o.seed = static_cast<std::uint64_t>(arg.number(0, std::numeric_limits<std::int64_t>::max()));
    } else if (arg.name == "--payload-hex") {
        set_source(o, Options::Source::PayloadHex);
        o.payloadHex = arg.value();
    } else if (arg.name == "--save-cheques") {
        o.saveCheques = arg.value();
    } else {
        return false;
    }
    return true;
}

bool line_option(Options& o, Argument& arg) {
    if (arg.name == "--pty") {
        arg.no_value();
        set_target(o, Options::Target::Pty);
    } else if (arg.name == "--device") {
        set_target(o, Options::Target::Device);
        o.device = arg.value();
        if (o.device.empty()) throw UsageError{"--device needs a path"};
    } else if (arg.name == "--print") {
        arg.no_value();
        set_target(o, Options::Target::Print);
    } else if (arg.name == "--link") {
        o.link = arg.value();
        if (o.link.empty() || o.link.size() >= sizeof linkToRemove) throw UsageError{"--link needs a path"};
    } else {
        return false;
    }
    return true;
}

bool format_option(Options& o, Argument& arg) {
    if (arg.name == "--baud") {
        o.format.baud = static_cast<long>(arg.number(1, 4'000'000));
    } else if (arg.name == "--parity") {
        const std::string_view v = arg.value();
        if (v != "n" && v != "o" && v != "e") throw UsageError{"--parity is n, o or e"};
        o.format.parity = v[0];
    } else if (arg.name == "--data-bits") {
        o.format.dataBits = static_cast<int>(arg.number(7, 8));
    } else if (arg.name == "--stop-bits") {
        o.format.stopBits = static_cast<int>(arg.number(1, 2));
    } else if (arg.name == "--no-pace") {
        arg.no_value();
        o.paced = false;
    } else if (arg.name == "--burst") {
        o.burst = static_cast<std::size_t>(arg.number(1, 64));
    } else if (arg.name == "--delay") {
        o.delaySeconds = static_cast<long>(arg.number(0, 3600));
    } else if (arg.name == "--wait") {
        o.waitMs = static_cast<long>(arg.number(1, 86'400'000));
    } else {
        return false;
    }
    return true;
}

bool fault_option(Options& o, Argument& arg) {
    if (arg.name == "--garbage") {
        o.garbage = static_cast<std::size_t>(arg.number(0, 1'000'000));
    } else if (arg.name == "--bad-checksum") {
        arg.no_value();
        o.badChecksum = true;
    } else if (arg.name == "--length") {
        o.length = static_cast<long>(arg.number(0, 65535));
    } else if (arg.name == "--silence-after") {
        o.silenceAfter = static_cast<std::size_t>(arg.number(0, 65539));
    } else {
        return false;
    }
    return true;
}

void check_combination(const Options& o) {
    if (o.source == Options::Source::None)
        throw UsageError{"no source: give --cheques, --random or --payload-hex"};
    if (o.target == Options::Target::None) throw UsageError{"no line: give --pty, --device or --print"};
    if (!o.link.empty() && o.target != Options::Target::Pty) throw UsageError{"--link goes with --pty"};
    if (o.delaySeconds > 0 && o.target == Options::Target::Print)
        throw UsageError{"--delay needs a line: --pty or --device"};
}

Options parse_options(int argc, char** argv, bool& wantHelp) {
    Options o;
    wantHelp = false;
    for (int i = 1; i < argc; ++i) {
        Argument arg(argc, argv, i);
        if (arg.name == "--help" || arg.name == "-h") {
            wantHelp = true;
            return o;
        }
        if (!source_option(o, arg) && !line_option(o, arg) && !format_option(o, arg) && !fault_option(o, arg))
            throw UsageError{"unknown option '" + std::string(argv[i]) + "'"};
    }
    check_combination(o);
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
        case Options::Source::Random: cheques = random_cheques(o.randomCount, o.seed); break;
        case Options::Source::PayloadHex: {
            auto bytes = parse_hex(o.payloadHex, error);
            if (!bytes) throw UsageError{error};
            if (!o.saveCheques.empty()) throw UsageError{"--save-cheques needs --cheques or --random"};
            return std::move(*bytes);
        }
        case Options::Source::None: break;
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
        case SendEnd::Sent: return EXIT_SENT;
        case SendEnd::ReceiverGone:
            say("the receiver closed the port after " + std::to_string(r.sent) + " of " +
                std::to_string(total) + " bytes");
            return EXIT_CUT_SHORT;
        case SendEnd::Stalled:
            say("the receiver stopped reading after " + std::to_string(r.sent) + " of " +
                std::to_string(total) + " bytes");
            return EXIT_CUT_SHORT;
        case SendEnd::Failed: say(r.error); return EXIT_LINE;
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

// The line could not be set up or went wrong: why, and the exit status.
struct LineFailure {
    int status;
    std::string message;
};

// What goes out: the garbage, then the frame up to the silence.
struct Wire {
    std::vector<std::uint8_t> bytes;
    std::size_t frameSize = 0;
};

Wire build_wire(const Options& o) {
    const std::vector<std::uint8_t> payload = build_payload(o);
    FrameOptions frameOptions;
    if (o.length) frameOptions.announcedLength = static_cast<std::uint16_t>(*o.length);
    frameOptions.badChecksum = o.badChecksum;
    const std::vector<std::uint8_t> frame = build_frame(payload, frameOptions);
    if (o.silenceAfter && *o.silenceAfter >= frame.size())
        throw UsageError{"--silence-after " + std::to_string(*o.silenceAfter) + ": the frame is only " +
                         std::to_string(frame.size()) + " bytes"};

    Wire wire{garbage_bytes(o.garbage, o.seed), frame.size()};
    wire.bytes.insert(wire.bytes.end(), frame.begin(),
                      frame.begin() + static_cast<std::ptrdiff_t>(o.silenceAfter.value_or(frame.size())));
    return wire;
}

// Sixteen bytes a line in hex.
void print_wire(const std::vector<std::uint8_t>& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) hex += (i % 16 == 0) ? '\n' : ' ';
        hex += DIGITS[bytes[i] >> 4];
        hex += DIGITS[bytes[i] & 0x0F];
    }
    std::cout << hex << '\n';
}

void link_slave(const std::string& link, const std::string& slave) {
    std::error_code ec;
    const std::filesystem::path path(link);
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    std::filesystem::remove(path, ec);
    std::filesystem::create_symlink(slave, path, ec);
    if (ec) throw LineFailure{EXIT_LINE, "--link " + link + ": " + ec.message()};
    link.copy(linkToRemove, sizeof linkToRemove - 1);
}

std::unique_ptr<Line> open_pty(const Options& o, const Pacing& pacing) {
    std::string error;
    auto pty = std::make_unique<PtyLine>(pacing, error);
    if (pty->master() < 0) throw LineFailure{EXIT_LINE, error};
    if (!o.link.empty()) link_slave(o.link, pty->slave_path());
    // The one line on standard output: whoever started us may now start
    // the receiver.
    std::cout << pty->slave_path() << std::endl;
    say("waiting for a receiver to open and configure " + pty->slave_path());
    switch (pty->wait_for_receiver(SETTLE_MS, o.waitMs)) {
        case WaitEnd::Ready: break;
        case WaitEnd::TimedOut:
            throw LineFailure{EXIT_NO_RECEIVER,
                              "no receiver came within " + std::to_string(o.waitMs) + " ms"};
        case WaitEnd::Failed:
            throw LineFailure{EXIT_LINE, std::string("watching the pseudo-terminal: ") + strerror(errno)};
    }
    return pty;
}

std::unique_ptr<Line> open_device(const Options& o, const Pacing& pacing) {
    std::string error;
    auto device = std::make_unique<DeviceLine>(o.device, o.format, pacing, error);
    if (device->fd() < 0) throw LineFailure{EXIT_LINE, error};
    return device;
}

int send_wire(const Options& o, Line& line, const Wire& wire, const Pacing& pacing) {
    if (o.delaySeconds > 0 && !count_down(line, o.delaySeconds))
        throw LineFailure{EXIT_CUT_SHORT, "the receiver closed the port before the machine switched on"};
    say("sending " + std::to_string(wire.bytes.size()) + " bytes (" + std::to_string(o.garbage) +
        " garbage, frame of " + std::to_string(wire.frameSize) +
        (o.silenceAfter ? ", cut after " + std::to_string(*o.silenceAfter) : "") + ")" +
        (pacing.paced ? " at " + std::to_string(o.format.baud) + " baud" : ", not paced"));
    const int status = report_send(line.send(wire.bytes), wire.bytes.size());
    // Whether the receiver closed the port or the hold ran out, the frame is out.
    if (status == EXIT_SENT) (void)line.hold(o.target == Options::Target::Pty ? PTY_HOLD_MS : 0);
    if (line.received_back() > 0)
        say("the receiver wrote " + std::to_string(line.received_back()) + " bytes back on the line");
    return status;
}

int run(const Options& o) {
    const Wire wire = build_wire(o);
    if (o.target == Options::Target::Print) {
        print_wire(wire.bytes);
        return EXIT_SENT;
    }
    Pacing pacing = pacing_for(o.format, o.paced);
    pacing.burst = o.burst;
    try {
        const std::unique_ptr<Line> line = o.target == Options::Target::Pty ? open_pty(o, pacing)
                                                                            : open_device(o, pacing);
        return send_wire(o, *line, wire, pacing);
    } catch (const LineFailure& failure) {
        say(failure.message);
        return failure.status;
    }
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
