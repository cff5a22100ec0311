# Writes OUT: every key (a literal "Key=") that the option readers of the toolkit's sources
# under ROOT ask for, one C string a line, for nsftool's warning of a key no call reads.
# A key made from a pattern ("Font%d=") stands as that pattern. Run at build time whenever
# one of those sources changes (tools/nsftool/CMakeLists.txt).
file(GLOB_RECURSE sources ${ROOT}/toolkit/*.cpp ${ROOT}/render/*.cpp ${ROOT}/import/*.cpp ${ROOT}/collections/*.cpp)
set(keys)
foreach(src ${sources})
  file(STRINGS ${src} lines REGEX "\"[A-Za-z][A-Za-z0-9:_%]*=\"")
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "\"[A-Za-z][A-Za-z0-9:_%]*=\"" found "${line}")
    list(APPEND keys ${found})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES keys)
list(SORT keys)
list(JOIN keys ",\n" text)
file(CONFIGURE OUTPUT ${OUT} CONTENT "${text}\n" @ONLY)
