# Shared build settings: warnings for our own code, ccache, and the helpers
# that keep every library and test target declared the same way.

find_program(PLIMOR_CCACHE ccache)
if(PLIMOR_CCACHE)
    set(CMAKE_CXX_COMPILER_LAUNCHER "${PLIMOR_CCACHE}")
endif()

set(PLIMOR_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wno-missing-field-initializers)
# Clang (the fuzz build) has no -Wshadow=local.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND PLIMOR_WARNINGS -Wshadow=local)
endif()

# A layer library: every source below `dir` is compiled into it, so adding a
# file needs no edit here.
function(plimor_library name dir)
    cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h")
    foreach(excluded ${ARG_EXCLUDE})
        list(FILTER sources EXCLUDE REGEX "/${excluded}/")
    endforeach()
    if(NOT sources)
        set(sources "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/app")
    target_compile_options(${name} PRIVATE ${PLIMOR_WARNINGS})
    target_compile_definitions(${name} PUBLIC QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII
        QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
endfunction()

# One QtTest executable per test source: tests/<area>/tst_<name>.cpp becomes
# the CTest case <area>_<name>, linked against the libraries given.
function(plimor_tests area)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp")
    foreach(source ${tests})
        get_filename_component(stem "${source}" NAME_WE)
        string(REPLACE "tst_" "" stem "${stem}")
        set(target "tst_${area}_${stem}")
        add_executable(${target} "${source}")
        target_link_libraries(${target} PRIVATE Qt6::Test ${ARG_LIBS})
        target_compile_options(${target} PRIVATE ${PLIMOR_WARNINGS})
        set_target_properties(${target} PROPERTIES AUTOMOC ON)
        add_test(NAME "${area}_${stem}" COMMAND ${target})
        set_tests_properties("${area}_${stem}" PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
    endforeach()
endfunction()
