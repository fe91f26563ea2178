# kelvac_add_shaders(TARGET SOURCES file... [INCLUDE_DIRECTORIES dir...] [OUTPUT_DIRECTORY dir]
#                    [LINE_TABLES])
#
# Adds the target TARGET, built by default, that compiles each shader source into
# OUTPUT_DIRECTORY/NAME.kvo (default: the current binary directory) through the C preprocessor,
# so shaders may #include headers and use macros. Each compile writes a dependency file, so
# that an edited header recompiles exactly the shaders that include it. Relative sources and
# include directories are taken from the current source directory. The target's property
# KELVAC_OBJECTS lists the object files, for install(FILES) or a consumer's DEPENDS.
# LINE_TABLES (or the variable KELVAC_LINE_TABLES set to ON for every call) also writes each
# object's line table, NAME.kvo.lines, with which kvorun and kvorender name the source line of
# a run-time fault; the objects are the same either way.

# Functions keep the policies in force where they are defined: these make the Ninja generator
# read the dependency files' absolute paths as the Makefile generators do.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20)

function(kelvac_add_shaders target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "LINE_TABLES" "OUTPUT_DIRECTORY" "SOURCES;INCLUDE_DIRECTORIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kelvac_add_shaders: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "kelvac_add_shaders(${target}): no SOURCES given")
  endif()

  set(output_dir "${CMAKE_CURRENT_BINARY_DIR}")
  if(arg_OUTPUT_DIRECTORY)
    get_filename_component(output_dir "${arg_OUTPUT_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  file(MAKE_DIRECTORY "${output_dir}")

  # kelvac takes its last argument without a leading - for the source, so every preprocessor
  # option goes joined to its value: -Idir, -MFfile.
  set(include_options "")
  foreach(dir IN LISTS arg_INCLUDE_DIRECTORIES)
    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND include_options "-I${dir}")
  endforeach()

  # The caller's environment never decides: the table is written exactly when asked for.
  set(lines_env --unset=KELVAC_LINES)
  if(arg_LINE_TABLES OR KELVAC_LINE_TABLES)
    set(lines_env KELVAC_LINES=1)
  endif()

  set(objects "")
  set(sources "")
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    # A misspelt keyword would otherwise pass for a source and fail only when generating.
    get_source_file_property(generated "${source}" GENERATED)
    if(NOT EXISTS "${source}" AND NOT generated)
      message(FATAL_ERROR "kelvac_add_shaders(${target}): no source file ${source}")
    endif()
    # The object is named as kelvac names it: the source name up to its last dot, then .kvo.
    get_filename_component(stem "${source}" NAME_WLE)
    set(object "${output_dir}/${stem}.kvo")
    if(object IN_LIST objects)
      message(FATAL_ERROR "kelvac_add_shaders(${target}): two sources compile to ${object}")
    endif()
    set(depfile "${output_dir}/${stem}.d")
    # The rule's target is named explicitly, so that it is the object file and not the
    # preprocessor's temporary output. KELVACPP_PARAM from the caller's environment would
    # change the command, so it is cleared.
    set(byproducts "")
    if(lines_env STREQUAL "KELVAC_LINES=1")
      set(byproducts "${object}.lines")
    endif()
    add_custom_command(
      OUTPUT "${object}"
      BYPRODUCTS ${byproducts}
      COMMAND "${CMAKE_COMMAND}" -E env --unset=KELVACPP_PARAM ${lines_env} KELVACPP=cpp
              "$<TARGET_FILE:kelvac::kelvac>" -MMD "-MF${depfile}" "-MQ${object}" ${include_options}
              "-o${object}" "${source}"
      DEPENDS "${source}" kelvac::kelvac
      DEPFILE "${depfile}"
      COMMENT "Compiling shader ${stem}"
      VERBATIM)
    list(APPEND objects "${object}")
    list(APPEND sources "${source}")
  endforeach()

  add_custom_target(${target} ALL DEPENDS ${objects} SOURCES ${sources})
  set_target_properties(${target} PROPERTIES KELVAC_OBJECTS "${objects}")
endfunction()

cmake_policy(POP)
