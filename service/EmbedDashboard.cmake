# Writes the dashboard page into a C++ source file as a byte array (cmake -P script).
# IN: the page (empty when there is none yet), OUT: the source file to write.
if(IN AND EXISTS "${IN}")
  file(READ "${IN}" _hex HEX)
else()
  string(HEX "<!doctype html><html lang=\"it\"><meta charset=\"utf-8\"><title>Varnel</title><body><p>La pagina del cruscotto non è inclusa in questa build.</p></body></html>" _hex)
endif()
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" _bytes "${_bytes}")
file(WRITE "${OUT}.tmp" "// Generated from the dashboard page at build time. Do not edit.\n#include \"DashboardDocument.h\"\n\nnamespace varnel::service {\nnamespace {\nconst unsigned char kDocument[] = {\n${_bytes}0x00};\n}\nstd::string_view dashboardDocument() { return {reinterpret_cast<const char *>(kDocument), ${_size}}; }\n}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
