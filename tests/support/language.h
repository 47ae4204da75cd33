// The user's language for the programs a test starts. Children inherit no
// language (support::Process drops LANGUAGE, LC_ALL, LC_MESSAGES, LANG and
// LOCPATH), so they read English; these entries make one Portuguese.
#pragma once

#include <string>
#include <vector>

namespace support {

// "LANG=pt_BR.UTF-8" and "LOCPATH=<dir>", where dir holds a pt_BR.UTF-8
// locale made with localedef for the tests (once per build tree, in its
// test-locale directory): glibc, and Wine through it, then take the
// language as Portuguese (Brazil). Empty, with why in *why, when the locale
// cannot be made here (no localedef, or no pt_BR source: the locales
// package).
std::vector<std::string> portuguese_environment(std::string* why);

}  // namespace support
