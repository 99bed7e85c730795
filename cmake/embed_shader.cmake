# Joins shader sections, in the order given, into one C++ string.
#   cmake -DOUT=<file.cpp> -DNAME=<variable> -DSECTIONS=<a.glsl;b.glsl;...>
#         [-DGLSL_OUT=<file.frag>] [-DMINIFY=ON] -P embed_shader.cmake
# With MINIFY the program is made small first: comments go, every
# preprocessor line stays a line of its own, and the rest becomes one line
# with a space only where two words or numbers would otherwise join.
set(source "")
foreach(section IN LISTS SECTIONS)
  file(READ ${section} text)
  string(APPEND source "${text}")
endforeach()

if(MINIFY)
  # Semicolons are list separators to CMake: carried as a word of their own.
  string(REPLACE ";" "@SEMICOLON@" source "${source}")
  string(REPLACE "\n" ";" lines "${source}")
  set(small "")
  set(code "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "//.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line MATCHES "^#")
      if(NOT code STREQUAL "")
        string(APPEND small "${code}\n")
        set(code "")
      endif()
      string(REGEX REPLACE "[ \t]+" " " line "${line}")
      string(APPEND small "${line}\n")
    elseif(NOT line STREQUAL "")
      string(APPEND code " ${line}")
    endif()
  endforeach()
  string(APPEND small "${code}\n")
  string(REGEX REPLACE "[ \t]+" " " small "${small}")
  # Spaces beside punctuation, and beside + and - unless a second + or -
  # stands on the other side.
  string(REGEX REPLACE " *([][(){},=<>*/?:&|!^%]) *" "\\1" small "${small}")
  string(REGEX REPLACE " *@SEMICOLON@ *" "@SEMICOLON@" small "${small}")
  string(REGEX REPLACE "([^-+]) ([-+])" "\\1\\2" small "${small}")
  string(REGEX REPLACE "([-+]) ([^-+])" "\\1\\2" small "${small}")
  string(REGEX REPLACE "\n " "\n" small "${small}")
  string(REPLACE "@SEMICOLON@" ";" source "${small}")
endif()

string(FIND "${source}" ")glsl\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "shader source contains the raw-string delimiter")
endif()
file(WRITE ${OUT}.tmp "// Generated from the shader sections; edit those instead.\n#include \"shader.h\"\n\nconst char ${NAME}[] = R\"glsl(${source})glsl\";\n")
file(RENAME ${OUT}.tmp ${OUT})
if(DEFINED GLSL_OUT)
  file(WRITE ${GLSL_OUT} "${source}")
endif()
