# Writes OUT, a C++ source that holds the file IN (boot.elf) as a byte array
# for builtin_boot_rom() (boot_rom.h). Run as cmake -DIN=... -DOUT=... -P.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
if(n EQUAL 0)
  message(FATAL_ERROR "${IN} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line.
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT}.tmp
  "// Generated from ${IN} by sim/system/boot_rom.cmake: do not edit.\n"
  "#include \"system/boot_rom.h\"\n"
  "namespace zorl {\nnamespace {\nconst unsigned char BYTES[] = {\n${bytes}\n};\n}  // namespace\n"
  "std::string_view builtin_boot_rom() {\n"
  "  return {reinterpret_cast<const char*>(BYTES), sizeof BYTES};\n}\n}  // namespace zorl\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
