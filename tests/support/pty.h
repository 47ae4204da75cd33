// A pseudo-terminal pair for tests that stand a pty in for a serial line or a
// console. The test plays the far end on the master; the program under test
// opens the slave, usually through a symlink such as "ports/com1".
//
// The fixture keeps one descriptor of the slave open itself, so that the pty
// survives the program closing its own descriptor (reads on the master would
// otherwise fail with EIO) and the slave's settings can be read after the
// program has gone. Every descriptor is close-on-exec: a child process never
// inherits the master, so closing it here really hangs the line up.
//
// The slave starts with the kernel's default settings (canonical, ECHO on),
// as a serial device left behind by another program would be: a program
// that forgets to switch echo off is then caught by read_master().
#pragma once

#include <termios.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace support {

class Pty {
public:
    // Opens a new pair; throws std::runtime_error when the system has none.
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // The master descriptor, or -1 after close_master().
    int master() const { return master_; }
    // "/dev/pts/N".
    const std::string& slave_path() const { return slavePath_; }

    // Makes path a symlink to the slave, creating its parent directories and
    // replacing whatever was there. A relative path is taken against the
    // current directory. Throws std::runtime_error on failure.
    void link_as(const std::string& path) const;

    // Writes every byte to the master (the slave's input). Throws on error.
    void write_master(std::span<const std::uint8_t> bytes) const;
    void write_master(std::string_view text) const;

    // Everything that reaches the master (what the slave side wrote) until
    // timeoutMs has passed, or until maxBytes were read. Never throws; an
    // error or hang-up simply ends the read.
    std::string read_master(int timeoutMs, std::size_t maxBytes = SIZE_MAX) const;
    // Reads until the collected text contains needle or timeoutMs passes,
    // and returns all of it (check with find() whether needle came).
    std::string read_master_until(std::string_view needle, int timeoutMs) const;

    // The slave's current settings (read through the master, so it works
    // whoever holds the slave). Throws on error.
    termios slave_termios() const;
    // Replaces the slave's settings at once. Throws on error.
    void set_slave_termios(const termios& settings) const;

    // Hangs the line up: every holder of the slave sees POLLHUP / EOF.
    void close_master();
    // Gives up the fixture's own slave descriptor (see above).
    void close_slave();

private:
    int master_ = -1;        // owned; -1 once closed
    int slave_ = -1;         // owned; -1 once closed
    std::string slavePath_;  // set for the object's whole life
};

}  // namespace support
