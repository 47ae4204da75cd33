// writeshape: what the size and the offsets of writes cost, apart from
// everything else the table library does.
//
//   writeshape DIR [ROUNDS]
//
// Writes the bytes of a 200,000-record cheque table (165 MB) into a fresh
// file in DIR, once per shape and round, the shapes of a round in a shuffled
// order, and prints a Markdown table: median wall time, its range, and the
// median of the ratios within a round to 8 KiB writes from offset 0 and to
// the library's own pattern. The
// page cache gives a write that covers a whole, aligned run of pages one
// large folio; these shapes show how much of the library's distance from a
// plain write that explains.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr long HEADER = 706;
constexpr long RECORD = 826;
constexpr long WINDOW = 9 * RECORD;  // the library writes nine records at a time
constexpr long TOTAL = HEADER + 200000 * RECORD + 1;

struct Shape {
    const char* name;
    bool (*write)(int fd);
};

std::array<char, 1 << 16> bytes;

bool put(int fd, long count) { return write(fd, bytes.data(), static_cast<size_t>(count)) == count; }

// Pieces of `size` bytes from `first` on, after `first` bytes in one write.
bool pieces(int fd, long first, long size) {
    if (first > 0 && !put(fd, first)) return false;
    for (long at = first; at < TOTAL; at += size)
        if (!put(fd, std::min(size, TOTAL - at))) return false;
    return true;
}

bool plain8k(int fd) { return pieces(fd, 0, 8192); }
bool plain4k(int fd) { return pieces(fd, 0, 4096); }
bool plain16k(int fd) { return pieces(fd, 0, 16384); }
bool odd8k(int fd) { return pieces(fd, 4096, 8192); }

// The library's calls: the header, then per nine records a seek to the
// old end mark and one write of the records with a new end mark.
bool pattern(int fd) {
    if (!put(fd, HEADER)) return false;
    for (long at = HEADER; at < TOTAL - 1; at += WINDOW) {
        if (lseek(fd, at, SEEK_SET) != at) return false;
        if (!put(fd, std::min(WINDOW + 1, TOTAL - at))) return false;
    }
    return true;
}

// The same bytes in pieces of about a window that each end on a page
// boundary: aligned to 4 KiB, never to 8 KiB as a whole run.
bool pageEnds(int fd) {
    if (!put(fd, HEADER)) return false;
    for (long at = HEADER; at < TOTAL;) {
        long end = std::min((at + WINDOW + 1) / 4096 * 4096, TOTAL);
        if (end <= at) end = std::min(at + 4096, TOTAL);
        if (!put(fd, end - at)) return false;
        at = end;
    }
    return true;
}

constexpr std::array<Shape, 6> SHAPES{{
    {"8 KiB from 0 (plain)", plain8k},
    {"the library's pattern (seek, 7,435 bytes at 706 + 7,434 k)", pattern},
    {"pieces of about 7.4 KiB ending on 4 KiB boundaries", pageEnds},
    {"4 KiB from 0", plain4k},
    {"8 KiB from 4,096 (odd pages)", odd8k},
    {"16 KiB from 0", plain16k},
}};

// Milliseconds for one shape into a new file, or a negative value.
double run_once(const std::string& path, const Shape& shape) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const bool written = shape.write(fd);
    const bool closed = close(fd) == 0;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                          .count();
    unlink(path.c_str());
    return written && closed ? ms : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: writeshape DIR [ROUNDS]\n", stderr);
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/writeshape.tmp";
    const int rounds = argc == 3 ? std::atoi(argv[2]) : 15;
    if (rounds < 1) {
        std::fputs("writeshape: ROUNDS must be a whole number above 0\n", stderr);
        return 2;
    }
    bytes.fill('x');

    std::vector<std::array<double, SHAPES.size()>> times(static_cast<size_t>(rounds));
    std::array<size_t, SHAPES.size()> order{};
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::mt19937 shuffle(1);
    for (auto& round : times) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (size_t i : order) {
            round[i] = run_once(path, SHAPES[i]);
            if (round[i] < 0) {
                std::perror(path.c_str());
                return 1;
            }
        }
    }

    std::printf("%d rounds, %ld bytes each.\n\n", rounds, TOTAL);
    std::puts("| shape | median ms | range ms | ÷ plain | ÷ pattern |");
    std::puts("|---|---|---|---|---|");
    for (size_t i = 0; i < SHAPES.size(); ++i) {
        std::vector<double> ms, toPlain, toPattern;
        for (const auto& round : times) {
            ms.push_back(round[i]);
            toPlain.push_back(round[i] / round[0]);
            toPattern.push_back(round[i] / round[1]);
        }
        const auto [low, high] = std::minmax_element(ms.begin(), ms.end());
        std::printf("| %s | %.1f | %.1f-%.1f | %.2f | %.2f |\n", SHAPES[i].name, median(ms), *low, *high,
                    median(toPlain), median(toPattern));
    }
    return 0;
}
