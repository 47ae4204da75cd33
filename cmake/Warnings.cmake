# Warning flags for the project's own targets only (linked as an INTERFACE
# target), so that third-party code is compiled with its own flags.
add_library(puxador_warnings INTERFACE)
target_compile_options(puxador_warnings INTERFACE -Wall -Wextra -Werror)
