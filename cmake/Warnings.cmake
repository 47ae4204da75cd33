# Warning flags for the project's own targets only (linked as an INTERFACE
# target), so that third-party code is compiled with its own flags. Errors
# only where asked for (CI, developers): a user's newer compiler may warn
# about what ours does not, and that must not stop the build.
add_library(puxador_warnings INTERFACE)
target_compile_options(puxador_warnings INTERFACE -Wall -Wextra $<$<BOOL:${PUXADOR_WERROR}>:-Werror>)
