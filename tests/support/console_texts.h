// The program's own console texts, byte for byte, for the tests that
// compare standard output with them.
#pragma once

#include <string>

namespace support {

inline const std::string BANNER =
    "\n"
    "COLETOR V1.0 - Le cheques da QRD500 e grava o arquivo QRDOUT.DBF\n"
    "--------------------------------\n"
    "VELARIS S/A Produtos Eletronicos\n"
    "\n";
inline const std::string USAGE =
    "\n"
    "Sintaxe: puxador <porta com> <vel> <paridade> <tamanho palavra> <stop bits>\n"
    "\n"
    "         porta com           : 1|2\n"
    "         vel                 : 9600|4800|2400|1200|600|300|150|110 bauds\n"
    "         paridade            : n|o|e - nao, impar, par\n"
    "         tamanho da palavra  : 8|7 bits\n"
    "         numero de stop bits : 1|2\n";
inline const std::string PROMPT =
    "Ligue a QRD pressionando a tecla <6>\n"
    "Para interromper, tecle <ESC>\n"
    "\n"
    "Aguardando Impressora...\n"
    "\n";
inline const std::string GENERATING = "Gerando arquivo QRDOUT.DBF...\n";
// What a run shows up to the export's first step.
inline const std::string RUN_START = BANNER + PROMPT + GENERATING;

}  // namespace support
