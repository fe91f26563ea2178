# kelvac_add_shaders(TARGET SOURCES file... [INCLUDE_DIRECTORIES dir...] [OUTPUT_DIRECTORY dir]
#                    [DEFINITIONS name[=value]...] [OPTIONS option...] [VERIFY] [LINE_TABLES])
#
# Adds the target TARGET, built by default, that compiles each shader source into
# OUTPUT_DIRECTORY/NAME.kvo (default: the current binary directory) through the C preprocessor,
# so shaders may #include headers and use macros. Each compile writes a dependency file, so
# that an edited header recompiles exactly the shaders that include it. Relative sources and
# include directories are taken from the current source directory. The target's property
# KELVAC_OBJECTS lists the object files, for install(FILES) or a consumer's DEPENDS.
#
# DEFINITIONS become the preprocessor's -D options (a leading -D is allowed); OPTIONS go to
# kelvac as they are, before the source (for example -w or -v). VERIFY runs kvocheck on each
# object after its compile; an object it rejects is removed and fails the build. Messages use
# the gcc style, which IDEs and build logs read, unless the variable KELVAC_DIAGNOSTICS (or, at
# configure time, the environment variable) chooses another; an empty value is the classic
# style. LINE_TABLES (or the variable KELVAC_LINE_TABLES set to ON for every call) also writes
# each object's line table, NAME.kvo.lines, with which kvorun and kvorender name the source line
# of a run-time fault; the objects are the same either way.

# Run as a script (cmake -P) by a VERIFY step: checks KELVAC_VERIFY_OBJECT with KELVAC_KVOCHECK.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED KELVAC_VERIFY_OBJECT)
  execute_process(COMMAND "${KELVAC_KVOCHECK}" "${KELVAC_VERIFY_OBJECT}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE "${KELVAC_VERIFY_OBJECT}")
    message(FATAL_ERROR "kvocheck rejects ${KELVAC_VERIFY_OBJECT}; the object is removed")
  endif()
  return()
endif()

# Functions keep the policies in force where they are defined: these make the Ninja generator
# read the dependency files' absolute paths as the Makefile generators do.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20)

set(_kelvac_shaders_file "${CMAKE_CURRENT_LIST_FILE}")

function(kelvac_add_shaders target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "VERIFY;LINE_TABLES" "OUTPUT_DIRECTORY"
                        "SOURCES;INCLUDE_DIRECTORIES;DEFINITIONS;OPTIONS")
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
  foreach(definition IN LISTS arg_DEFINITIONS)
    string(REGEX REPLACE "^-D" "" definition "${definition}")
    list(APPEND include_options "-D${definition}")
  endforeach()

  if(DEFINED KELVAC_DIAGNOSTICS)
    set(style "${KELVAC_DIAGNOSTICS}")
  elseif(DEFINED ENV{KELVAC_DIAGNOSTICS})
    set(style "$ENV{KELVAC_DIAGNOSTICS}")
  else()
    set(style gcc)
  endif()

  # The package's configuration file imports kvocheck as kelvac::kvocheck.
  set(verify_command "")
  if(arg_VERIFY)
    set(verify_command COMMAND "${CMAKE_COMMAND}" "-DKELVAC_KVOCHECK=$<TARGET_FILE:kelvac::kvocheck>"
                               "-DKELVAC_VERIFY_OBJECT=@object@" -P "${_kelvac_shaders_file}")
  endif()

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
    string(REPLACE "@object@" "${object}" verify "${verify_command}")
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
      COMMAND "${CMAKE_COMMAND}" -E env --unset=KELVACPP_PARAM ${lines_env} KELVACPP=cpp "KELVAC_DIAGNOSTICS=${style}"
              "$<TARGET_FILE:kelvac::kelvac>" -MMD "-MF${depfile}" "-MQ${object}" ${include_options}
              ${arg_OPTIONS} "-o${object}" "${source}"
      ${verify}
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
