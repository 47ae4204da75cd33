# cmake -DMSGFMT=... -DPO_DIR=... -DLANGUAGES=pt_BR,... -DOUT=... -P EmbedCatalogues.cmake
#
# Compiles each po/<language>.po as msgfmt does for gettext and writes its
# bytes into a C++ source, so that a program without catalogue files on the
# disk (puxador.exe, the unit tests) carries the same translations.
set(body "")
set(entries "")
string(REPLACE "," ";" LANGUAGES "${LANGUAGES}")
foreach(language IN LISTS LANGUAGES)
  set(mo ${OUT}.${language}.mo)
  execute_process(COMMAND ${MSGFMT} --check -o ${mo} ${PO_DIR}/${language}.po COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${mo} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
  string(APPEND body "alignas(4) const unsigned char ${language}_mo[] = {\n${bytes}\n};\n")
  string(APPEND entries "    {\"${language}\", ${language}_mo},\n")
endforeach()
file(WRITE ${OUT}.new "// Made by cmake/EmbedCatalogues.cmake from po/*.po: do not edit.
#include \"platform/catalogue.h\"

namespace {
${body}
constexpr BuiltInCatalogue CATALOGUES[] = {
${entries}};
}  // namespace

std::span<const BuiltInCatalogue> built_in_catalogues() { return CATALOGUES; }
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
