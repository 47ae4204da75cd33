# Warning flags for the project's own targets only (linked as an INTERFACE
# target), so that third-party code is compiled with its own flags. Errors
# only where asked for (CI, developers): a user's newer compiler may warn
# about what ours does not, and that must not stop the build.
add_library(puxador_warnings INTERFACE)
target_compile_options(puxador_warnings INTERFACE -Wall -Wextra $<$<BOOL:${PUXADOR_WERROR}>:-Werror>)

# The product's code (the libraries, the program, the simulator) keeps to
# more: no name hides another, no conversion loses or reinterprets a value
# unseen, no C-style cast. Tests, fuzzers and benchmarks need not.
add_library(puxador_product_warnings INTERFACE)
target_link_libraries(puxador_product_warnings INTERFACE puxador_warnings)
target_compile_options(puxador_product_warnings INTERFACE
  -Wshadow -Wconversion -Wsign-conversion $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
