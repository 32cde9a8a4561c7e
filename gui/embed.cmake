# Writes OUTPUT, a C++ source that defines NAME (a std::string_view in the
# namespace thandrosil::broadcast) holding the bytes of INPUT unchanged: the
# spectator page is a constant of the program, sent as it stands.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} by gui/embed.cmake; do not edit.\n"
  "#include <string_view>\n"
  "namespace thandrosil::broadcast {\n"
  "namespace { const unsigned char kBytes[] = {${bytes}}; }\n"
  "extern const std::string_view ${NAME};\n"
  "const std::string_view ${NAME}(reinterpret_cast<const char*>(kBytes), sizeof kBytes);\n"
  "}  // namespace thandrosil::broadcast\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
