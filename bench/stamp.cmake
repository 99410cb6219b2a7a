# The unit written the way a CMake build would: cmake -DOUT=path -P stamp.cmake
string(TIMESTAMP stamp "%Y-%m-%d %H:%M:%S")
string(ASCII 239 187 191 bom)
file(WRITE "${OUT}" "${bom}unit BuildInfo;\r\n\r\ninterface\r\n\r\nconst\r\n  BUILD_DT = '${stamp}';\r\n\r\nimplementation\r\n\r\nend.\r\n")
