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
  # So are square brackets, which would otherwise hold a list element open
  # from an unmatched one (as in a comment's "[0, 1)") to the next.
  string(REPLACE ";" "@SEMICOLON@" source "${source}")
  string(REPLACE "[" "@OPEN@" source "${source}")
  string(REPLACE "]" "@CLOSE@" source "${source}")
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
  string(REPLACE "@OPEN@" "[" small "${small}")
  string(REPLACE "@CLOSE@" "]" small "${small}")
  string(REGEX REPLACE "[ \t]+" " " small "${small}")
  # Spaces beside punctuation, and beside + and - unless a second + or -
  # stands on the other side.
  string(REGEX REPLACE " *([][(){},=<>*/?:&|!^%]) *" "\\1" small "${small}")
  string(REGEX REPLACE " *@SEMICOLON@ *" "@SEMICOLON@" small "${small}")
  string(REGEX REPLACE "([^-+]) ([-+])" "\\1\\2" small "${small}")
  string(REGEX REPLACE "([-+]) ([^-+])" "\\1\\2" small "${small}")
  string(REGEX REPLACE "\n " "\n" small "${small}")

  # Short names for what the program declares (functions, their
  # parameters, variables and constants), the most used first, each one
  # that no word of the program already is. Uniforms and the output keep
  # their names; a word after a dot is a component or swizzle, never one of
  # these names.
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" words "${small}")
  list(REMOVE_DUPLICATES words)
  string(REGEX MATCHALL "(float|int|bool|void|[iu]?vec[234]|mat[234]) [A-Za-z_][A-Za-z0-9_]*" declared "${small}")
  list(TRANSFORM declared REPLACE ".* " "")
  list(REMOVE_DUPLICATES declared)
  list(REMOVE_ITEM declared main tex uU fragColor)
  set(ranked "")
  foreach(name IN LISTS declared)
    if(name MATCHES "^gl_")
      continue()
    endif()
    string(REGEX MATCHALL "[^A-Za-z0-9_.]${name}[^A-Za-z0-9_]" uses " ${small} ")
    list(LENGTH uses count)
    math(EXPR key "100000 - ${count}")
    list(APPEND ranked "${key}:${name}")
  endforeach()
  list(SORT ranked)
  set(letters a b c d e f g h i j k l m n o p q r s t u v w x y z
              A B C D E F G H I J K L M N O P Q R S T U V W X Y Z)
  set(spare "")
  foreach(first IN LISTS letters)
    list(APPEND spare ${first})
  endforeach()
  foreach(first IN LISTS letters)
    foreach(second IN LISTS letters)
      list(APPEND spare ${first}${second})
    endforeach()
  endforeach()
  list(REMOVE_ITEM spare ${words} if in do)
  foreach(entry IN LISTS ranked)
    string(REGEX REPLACE "^[0-9]+:" "" name "${entry}")
    list(POP_FRONT spare short)
    string(LENGTH "${name}" long)
    string(LENGTH "${short}" new)
    if(NOT new LESS long)
      continue()
    endif()
    # Twice: two uses with one character between them share it.
    foreach(pass 1 2)
      string(REGEX REPLACE "([^A-Za-z0-9_.])${name}([^A-Za-z0-9_])" "\\1${short}\\2" small "${small}")
    endforeach()
  endforeach()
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
