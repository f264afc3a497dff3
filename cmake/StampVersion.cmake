# Writes FILE again with @SEALDEX_VERSION@ replaced by VERSION, so that the
# manual names the version that CMake's project() sets and nothing else.
#
#   cmake -DFILE=path -DVERSION=x.y.z -P StampVersion.cmake
file(READ "${FILE}" text)
string(REPLACE "@SEALDEX_VERSION@" "${VERSION}" text "${text}")
file(WRITE "${FILE}" "${text}")
