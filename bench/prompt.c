/* The yardstick for the time to the prompt: a plain C program that writes
   the program's banner and prompt and ends. "prompt wait" then waits for
   standard input as the program waits for ESC, in one poll, and ends at
   the first byte: the yardstick for ESC written right after the prompt. */
#include <poll.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    fputs(
        "\nCOLETOR V1.0 - Le cheques da QRD500 e grava o arquivo QRDOUT.DBF\n"
        "--------------------------------\n"
        "VELARIS S/A Produtos Eletronicos\n\n",
        stdout);
    fflush(stdout);
    fputs(
        "Ligue a QRD pressionando a tecla <6>\nPara interromper, tecle <ESC>\n\nAguardando Impressora...\n\n",
        stdout);
    fflush(stdout);
    if (argc > 1 && strcmp(argv[1], "wait") == 0) {
        struct pollfd in = {0, POLLIN, 0};
        while (poll(&in, 1, -1) <= 0) {
        }
    }
    return 0;
}
