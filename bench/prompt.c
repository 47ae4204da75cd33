/* The yardstick for the time to the prompt: a plain C program that writes
   the program's banner and prompt and ends. */
#include <stdio.h>

int main(void) {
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
    return 0;
}
