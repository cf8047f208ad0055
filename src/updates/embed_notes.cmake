# Writes the bytes of IN as the definition of vesko::updates::release_notes() into OUT.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUT} "// Generated from release_notes.md.\n"
                  "#include \"updates/release_notes.h\"\n"
                  "namespace vesko::updates {\n"
                  "namespace {\n"
                  "constexpr char kNotes[${size} + 1] = {${bytes} 0};\n"
                  "}\n"
                  "std::string_view release_notes() { return {kNotes, ${size}}; }\n"
                  "}  // namespace vesko::updates\n")
