# Joins the shader sections as they are written, comments and all, into one
# program, and writes beside it where each section begins, so that a place
# in the joined program (line:column) can be told as the section's file and
# line. The show embeds the same sections made small; fuse-rewrite reads this
# form so that the sites it reports can be found in shader/.
#   cmake -DOUT=<file.frag> -DMAP=<file.map> -DROOT=<project> -DSECTIONS=<a.glsl;b.glsl;...> -P join_sections.cmake
# MAP has one line per section: its first line in OUT and its path under ROOT.
set(source "")
set(map "")
set(line 1)
foreach(section IN LISTS SECTIONS)
  file(READ ${section} text)
  if(NOT text MATCHES "\n$")
    string(APPEND text "\n")
  endif()
  file(RELATIVE_PATH name ${ROOT} ${section})
  string(APPEND map "${line} ${name}\n")
  string(APPEND source "${text}")
  string(REGEX MATCHALL "\n" newlines "${text}")
  list(LENGTH newlines count)
  math(EXPR line "${line} + ${count}")
endforeach()
file(WRITE ${OUT}.tmp "${source}")
file(RENAME ${OUT}.tmp ${OUT})
file(WRITE ${MAP} "${map}")
