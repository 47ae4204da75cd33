// The export run that turns the received report into "qrdout.dbf".
#pragma once

// True only when every cheque was put into the table and "OK" was printed.
bool export_cheques();
