# One manual page, run at build time as cmake -P page.cmake with:
#   HELP2MAN  help2man          PROGRAM  the built program
#   NAME      its installed name (the page's and its usage's)
#   SUMMARY   the NAME line's words after "NAME \-"
#   ALL       every page's name, comma-separated: SEE ALSO lists the others
#   VERSION   the project's         PAGE     the page to write
# help2man reads the program's --help; a program called by another name
# (the server, installed as dvol_server) is called through a link of that
# name, since its usage names the program as it was called.
get_filename_component(dir ${PAGE} DIRECTORY)
set(called ${PROGRAM})
get_filename_component(built_as ${PROGRAM} NAME)
if(NOT built_as STREQUAL NAME)
  set(called ${dir}/called/${NAME})
  file(MAKE_DIRECTORY ${dir}/called)
  file(CREATE_LINK ${PROGRAM} ${called} SYMBOLIC)
endif()

string(REPLACE "," ";" all "${ALL}")
list(REMOVE_ITEM all ${NAME})
list(SORT all)
set(see_also "[SEE ALSO]\n")
list(LENGTH all left)
foreach(other ${all})
  math(EXPR left "${left} - 1")
  if(left GREATER 0)
    string(APPEND see_also ".BR ${other} (1),\n")
  else()
    string(APPEND see_also ".BR ${other} (1)\n")
  endif()
endforeach()
set(include ${PAGE}.include)
file(WRITE ${include} "${see_also}")

execute_process(
  COMMAND ${HELP2MAN} --no-info --version-string=${VERSION} --name=${SUMMARY}
          --include=${include} --output=${PAGE} ${called}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${PAGE})
  message(FATAL_ERROR "help2man failed on ${called}: ${status}")
endif()
