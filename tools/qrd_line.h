// The simulator's end of the serial line: a pseudo-terminal it creates for a
// receiver on the same machine, or a real serial device (a cable to another
// PC). Bytes are paced as a UART would send them at the chosen speed.
#pragma once

#include <termios.h>

#include <cstdint>
#include <span>
#include <string>

namespace qrdsim {

struct LineFormat {
    long baud = 9600;
    char parity = 'n';  // 'n', 'o' or 'e'
    int dataBits = 8;   // 7 or 8
    int stopBits = 1;   // 1 or 2

    // Start bit, data bits, parity bit, stop bits.
    int bits_per_character() const { return 1 + dataBits + (parity == 'n' ? 0 : 1) + stopBits; }
};

enum class SendEnd {
    Sent,          // every byte went out
    ReceiverGone,  // the receiver closed the port first
    Stalled,       // the receiver stopped reading for too long
    Failed,        // the device refused a write
};

struct SendResult {
    SendEnd end = SendEnd::Sent;
    std::size_t sent = 0;  // bytes written before the end
    std::string error;     // for Failed
};

// How bytes are spread in time; no pacing writes as fast as the line takes them.
struct Pacing {
    bool paced = true;
    long intervalNs = 0;    // between the starts of two characters
    std::size_t burst = 1;  // pty, paced: characters handed over together
};

Pacing pacing_for(const LineFormat& format, bool paced);

// Common to both kinds of line.
class Line {
public:
    virtual ~Line() = default;
    // Writes bytes in order, paced.
    virtual SendResult send(std::span<const std::uint8_t> bytes) = 0;
    // Keeps the line open for at most ms (see implementations); true when
    // the receiver closed the port meanwhile, which only a pty can tell.
    virtual bool hold(int ms) = 0;
    // Bytes the receiver wrote back (a listening receiver writes none).
    virtual std::size_t received_back() const = 0;

protected:
    Pacing pacing_;
};

enum class WaitEnd { Ready, TimedOut, Failed };

// A pseudo-terminal whose slave the receiver opens. The simulator holds no
// descriptor of the slave itself, so the master sees the receiver close it
// (POLLHUP), and packet mode reports the receiver's input flush.
class PtyLine final : public Line {
public:
    // Creates the pair; on failure error says why and master() is -1.
    PtyLine(const Pacing& pacing, std::string& error);
    ~PtyLine() override;
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    int master() const { return master_; }
    const std::string& slave_path() const { return slavePath_; }

    // Blocks until a receiver has opened the slave and configured it (its
    // settings changed, or it flushed its input), then settleMs more unless
    // both were seen. Bytes written before the receiver's flush would be
    // discarded by it. waitMs 0 waits for ever.
    WaitEnd wait_for_receiver(int settleMs, long waitMs);

    SendResult send(std::span<const std::uint8_t> bytes) override;
    // Until the receiver closes the port, at most ms: closing the master
    // sooner would hang the line up and discard what the receiver has not
    // read yet.
    bool hold(int ms) override;
    std::size_t received_back() const override { return receivedBack_; }

private:
    struct Events {
        bool flushed = false;  // a packet said the receiver flushed its input
        bool hungUp = false;   // no one holds the slave (after someone did)
    };
    // Reads what the master has without waiting.
    Events drain();
    bool write_all(const std::uint8_t* data, std::size_t size, SendResult& result);

    int master_ = -1;               // owned; -1 when the pair could not be made
    std::string slavePath_;         // "/dev/pts/N"
    std::size_t receivedBack_ = 0;  // data bytes the receiver wrote
};

// A real serial device, configured raw with the line format. Its previous
// settings are restored when the object goes.
class DeviceLine final : public Line {
public:
    DeviceLine(const std::string& path, const LineFormat& format, const Pacing& pacing, std::string& error);
    ~DeviceLine() override;
    DeviceLine(const DeviceLine&) = delete;
    DeviceLine& operator=(const DeviceLine&) = delete;

    int fd() const { return fd_; }

    SendResult send(std::span<const std::uint8_t> bytes) override;
    // Waits until the device has sent everything, then ms more.
    bool hold(int ms) override;
    std::size_t received_back() const override { return 0; }

private:
    int fd_ = -1;  // owned; -1 when the device could not be set up
    std::string path_;
    termios saved_{};  // the device's settings before ours
};

}  // namespace qrdsim
