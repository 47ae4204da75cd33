// The yardstick for the program's peak resident memory: the smallest C++
// program that writes a line, built with the same flags.
#include <iostream>

int main() {
    std::cout << "Hello, world" << std::endl;
    return 0;
}
