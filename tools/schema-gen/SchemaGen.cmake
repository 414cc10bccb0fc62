# dravel_schema(): runs tools/schema-gen over a component's schema files at
# build time and adds the generated C++ to a target. The language and the
# generated API are described in tools/schema-gen/LANGUAGE.md.
#
# dravel_schema(TARGET target NAME name NAMESPACE ns SCHEMAS files...
#               [INCLUDE_PREFIX dir] [SPLIT n] [EMITTERS files...] [PROBE])

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(DRAVEL_SCHEMA_GEN_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE INTERNAL "schema generator folder")
# Units registered for dravel-json-probe: "target|namespace|name" entries.
set_property(GLOBAL PROPERTY DRAVEL_PROBE_UNITS "")

function(dravel_schema)
  cmake_parse_arguments(ARG "PROBE" "TARGET;NAME;NAMESPACE;INCLUDE_PREFIX;SPLIT" "SCHEMAS;EMITTERS" ${ARGN})
  foreach(req TARGET NAME NAMESPACE SCHEMAS)
    if(NOT ARG_${req})
      message(FATAL_ERROR "dravel_schema: ${req} is required")
    endif()
  endforeach()
  get_target_property(kind ${ARG_TARGET} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    message(FATAL_ERROR "dravel_schema: ${ARG_TARGET} is an interface library; give the component a src/*.cpp")
  endif()
  if(NOT ARG_SPLIT)
    set(ARG_SPLIT 4)
  endif()
  if(NOT ARG_INCLUDE_PREFIX)
    string(REPLACE "-" "_" prefix "${ARG_TARGET}")
    set(ARG_INCLUDE_PREFIX "${prefix}/generated")
  endif()

  set(gen "${CMAKE_CURRENT_BINARY_DIR}/schema-gen/${ARG_NAME}")
  set(header "${gen}/include/${ARG_INCLUDE_PREFIX}/${ARG_NAME}.hpp")
  set(outputs "${header}" "${gen}/src/${ARG_NAME}_probe.cpp")
  math(EXPR last "${ARG_SPLIT} - 1")
  foreach(i RANGE ${last})
    list(APPEND outputs "${gen}/src/${ARG_NAME}_${i}.cpp")
  endforeach()

  set(schemas "")
  foreach(s IN LISTS ARG_SCHEMAS)
    get_filename_component(abs "${s}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND schemas "${abs}")
  endforeach()
  set(emitters "")
  set(emitter_args "")
  foreach(e IN LISTS ARG_EMITTERS)
    get_filename_component(abs "${e}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND emitters "${abs}")
    list(APPEND emitter_args --emitter "${abs}")
  endforeach()
  file(GLOB gen_py CONFIGURE_DEPENDS "${DRAVEL_SCHEMA_GEN_DIR}/*.py")

  add_custom_command(
    OUTPUT ${outputs}
    COMMAND Python3::Interpreter "${DRAVEL_SCHEMA_GEN_DIR}/schema_gen.py"
            --out "${gen}" --name "${ARG_NAME}" --namespace "${ARG_NAMESPACE}"
            --include-prefix "${ARG_INCLUDE_PREFIX}" --split "${ARG_SPLIT}"
            ${emitter_args} ${schemas}
    DEPENDS ${schemas} ${emitters} ${gen_py}
    COMMENT "Generating ${ARG_NAME} schema code for ${ARG_TARGET}"
    VERBATIM)

  set(sources ${outputs})
  list(REMOVE_ITEM sources "${header}")
  if(NOT ARG_PROBE)
    list(REMOVE_ITEM sources "${gen}/src/${ARG_NAME}_probe.cpp")
  endif()
  target_sources(${ARG_TARGET} PRIVATE ${sources} "${header}")
  if(kind STREQUAL "EXECUTABLE")
    target_include_directories(${ARG_TARGET} PRIVATE "${gen}/include")
  else()
    target_include_directories(${ARG_TARGET} PUBLIC "${gen}/include")
  endif()
  target_link_libraries(${ARG_TARGET} PUBLIC dravel-json)

  if(ARG_PROBE)
    set_property(GLOBAL APPEND PROPERTY DRAVEL_PROBE_UNITS "${ARG_TARGET}|${ARG_NAMESPACE}|${ARG_NAME}")
  endif()
endfunction()
