# embed_resources(TARGET <target> RESOURCES <type> <name> <file> [<type> <name> <file>...])
#
# Packs files into a program as resources found by type and name (platform/ui/Resources.h):
# a host program built here (embed_resources_tool) writes a C++ source holding each file's
# bytes and a table, and the table is registered when the program starts (a static
# registrar in that source). Types and names are taken as given, in UTF-8; the caller
# upper-cases them as the framework's resource names are. Relative files are taken from the
# calling directory. The source is added to <target> itself, which should be the program (an
# executable or shared library): in a static library nothing would pull the registrar in.
# A target may call this more than once; each call is one table.
set(EMBED_RESOURCES_TOOL_SOURCE ${CMAKE_CURRENT_LIST_DIR}/EmbedResources.cpp)

function(embed_resources)
  cmake_parse_arguments(ARG "" "TARGET" "RESOURCES" ${ARGN})
  list(LENGTH ARG_RESOURCES count)
  math(EXPR leftover "${count} % 3")
  if(NOT ARG_TARGET OR count EQUAL 0 OR NOT leftover EQUAL 0)
    message(FATAL_ERROR "embed_resources: TARGET and RESOURCES as (type name file) triples expected")
  endif()
  if(NOT TARGET embed_resources_tool)
    add_executable(embed_resources_tool ${EMBED_RESOURCES_TOOL_SOURCE})
  endif()
  get_property(calls TARGET ${ARG_TARGET} PROPERTY EMBED_RESOURCES_CALLS)
  if(NOT calls)
    set(calls 0)
  endif()
  math(EXPR calls "${calls} + 1")
  set_property(TARGET ${ARG_TARGET} PROPERTY EMBED_RESOURCES_CALLS ${calls})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}_resources_${calls}.cpp)
  set(arguments)
  set(files)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 3)
    math(EXPR n "${i} + 1")
    math(EXPR f "${i} + 2")
    list(GET ARG_RESOURCES ${i} type)
    list(GET ARG_RESOURCES ${n} name)
    list(GET ARG_RESOURCES ${f} file)
    get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND arguments ${type} ${name} ${file})
    list(APPEND files ${file})
  endforeach()
  add_custom_command(OUTPUT ${output}
                     COMMAND embed_resources_tool ${output} ${arguments}
                     DEPENDS embed_resources_tool ${files}
                     COMMENT "Packing resources into ${ARG_TARGET}"
                     VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE ${output})
  target_link_libraries(${ARG_TARGET} PRIVATE ui)
endfunction()
