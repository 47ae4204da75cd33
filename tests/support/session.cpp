#include "support/session.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace support {
namespace {

std::string octal(tcflag_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%#o", static_cast<unsigned>(value));
    return text;
}

}  // namespace

bool wait_until(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string without_port_holders(const std::string& errors) {
    std::string kept;
    std::size_t at = 0;
    while (at < errors.size()) {
        std::size_t end = errors.find('\n', at);
        end = end == std::string::npos ? errors.size() : end + 1;
        const std::string_view line(errors.data() + at, end - at);
        // In English, or in Portuguese.
        if (!(line.starts_with("puxador: ") &&
              (line.find(" is also open by process ") != std::string_view::npos ||
               line.find(" também está aberto pelo processo ") != std::string_view::npos)))
            kept += line;
        at = end;
    }
    return kept;
}

termios left_silent(termios t) {
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    t.c_iflag &= ~static_cast<tcflag_t>(IXOFF);
    return t;
}

bool same_termios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b) && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string describe_termios(const termios& t) {
    std::string text = "iflag=" + octal(t.c_iflag) + " oflag=" + octal(t.c_oflag) +
                       " cflag=" + octal(t.c_cflag) + " lflag=" + octal(t.c_lflag) + " (";
    text += (t.c_lflag & ICANON) ? "icanon" : "-icanon";
    text += (t.c_lflag & ECHO) ? " echo" : " -echo";
    text += (t.c_lflag & ISIG) ? " isig" : " -isig";
    text += " min=" + std::to_string(t.c_cc[VMIN]) + " time=" + std::to_string(t.c_cc[VTIME]) + ")";
    return text;
}

Pty& Session::port() {
    if (!port_) {
        port_ = std::make_unique<Pty>();
        port_->link_as(file(COM1_DEVICE));
    }
    return *port_;
}

Pty& Session::keyboard() {
    if (!keyboard_) keyboard_ = std::make_unique<Pty>();
    return *keyboard_;
}

std::unique_ptr<Process> Session::start_program(const std::vector<std::string>& args, Input input) {
    return start_program(args, input, start_);
}

std::unique_ptr<Process> Session::start_program(const std::vector<std::string>& args, Input input,
                                                const ProgramStart& start, const std::string& cwd) {
    ProcessOptions options;
    options.argv.push_back(start.program);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.launcher = start.launcher;
    options.environment = start.environment;
    options.underWine = start.underWine;
    options.cwd = cwd.empty() ? dir() : cwd;
    options.input = input;
    if (input == Input::Terminal) options.terminal = &keyboard();
    return std::make_unique<Process>(options);
}

std::unique_ptr<Process> Session::start_simulator(const std::vector<std::string>& args,
                                                  const std::string& link) {
    return start_simulator_in(dir(), link, args);
}

std::unique_ptr<Process> Session::start_simulator_on_wine_com1(const std::vector<std::string>& args) {
    return start_simulator_on_wine_port("com1", args);
}

std::unique_ptr<Process> Session::start_simulator_on_wine_port(const std::string& port,
                                                               const std::vector<std::string>& args) {
    const char* ports = getenv("PUXADOR_WINE_PORTS");
    if (ports == nullptr) throw std::runtime_error("no Wine session (scripts/wine-session) gives a " + port);
    return start_simulator_in(ports, port, args);
}

std::unique_ptr<Process> Session::start_simulator_in(const std::string& dir, const std::string& link,
                                                     const std::vector<std::string>& args) {
    ProcessOptions options;
    options.argv = {SIMULATOR, "--pty", "--link", link};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    if (std::find(args.begin(), args.end(), "--wait") == args.end()) {
        options.argv.insert(options.argv.end(), {"--wait", std::to_string(RUN_TIMEOUT_MS)});
    }
    options.cwd = dir;
    auto simulator = std::make_unique<Process>(options);
    // Its one line of output, the slave's path, comes once the link is made.
    if (!simulator->wait_for_output("\n", RUN_TIMEOUT_MS)) {
        const ExitStatus status = simulator->wait(1000);
        throw std::runtime_error("the simulator did not start (" + status.describe() +
                                 "): " + simulator->errors());
    }
    return simulator;
}

std::string Session::write_file(std::string_view name, std::string_view text) const {
    const std::string path = file(name);
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

}  // namespace support
