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
# CI builds with warnings as errors, so a warning cannot land; a developer's
# build only shows them.
if(DEFINED ENV{CI} AND NOT DEFINED PLIMOR_WARNINGS_AS_ERRORS)
    set(PLIMOR_WARNINGS_AS_ERRORS ON)
endif()
option(PLIMOR_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
if(PLIMOR_WARNINGS_AS_ERRORS)
    list(APPEND PLIMOR_WARNINGS -Werror)
endif()
# ccache caches compiles that use a precompiled header only when the header is
# handed through the preprocessor output.
if(PLIMOR_CCACHE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-fpch-preprocess)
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

# The precompiled header of a folder of tests: QtTest, QCoro and the JSON
# value. The compiler refuses a header made with other macros, and QtTest's
# macros name the folder (and grow network helpers once Qt Network is
# linked), so each folder makes one and all its tests reuse it.
function(plimor_test_pch out area)
    cmake_parse_arguments(ARG "" "" "LIBS;HEADERS" ${ARGN})
    set(name "plimor_test_pch_${area}")
    add_library(${name} STATIC "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
    target_link_libraries(${name} PRIVATE Qt6::Test QCoro6::Core ${ARG_LIBS})
    target_compile_options(${name} PRIVATE ${PLIMOR_WARNINGS})
    target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
    set(${out} ${name} PARENT_SCOPE)
endfunction()

# One QtTest executable per test source: tests/<area>/tst_<name>.cpp becomes
# the CTest case <area>_<name>, linked against the libraries given.
# PCH names the headers to precompile when the tests do not link the core
# library (the default is QtTest, QCoro and the JSON value).
# GLIB marks tests that load GLib: GLib keeps blocks from its own start-up
# that LeakSanitizer reports, and only full stacks let tools/lsan.supp tell
# them from ours (GLib has no frame pointers for the fast unwinder).
function(plimor_tests area)
    cmake_parse_arguments(ARG "GLIB" "" "LIBS;PCH" ${ARGN})
    if(NOT ARG_PCH)
        set(ARG_PCH <QtTest/QTest> <QCoro/QCoroTask> "${PROJECT_SOURCE_DIR}/app/core/json/json.h")
    endif()
    file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp")
    list(LENGTH tests count)
    set(pch "")
    if(count GREATER 1)
        plimor_test_pch(pch ${area} LIBS ${ARG_LIBS} HEADERS ${ARG_PCH})
    endif()
    foreach(source ${tests})
        get_filename_component(stem "${source}" NAME_WE)
        string(REPLACE "tst_" "" stem "${stem}")
        set(target "tst_${area}_${stem}")
        add_executable(${target} "${source}")
        target_link_libraries(${target} PRIVATE Qt6::Test ${ARG_LIBS})
        if(pch)
            target_precompile_headers(${target} REUSE_FROM ${pch})
        endif()
        target_compile_options(${target} PRIVATE ${PLIMOR_WARNINGS})
        set_target_properties(${target} PROPERTIES AUTOMOC ON)
        add_test(NAME "${area}_${stem}" COMMAND ${target})
        set_tests_properties("${area}_${stem}" PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
        if(ARG_GLIB)
            set_property(TEST "${area}_${stem}" APPEND PROPERTY ENVIRONMENT_MODIFICATION
                "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0")
        endif()
    endforeach()
endfunction()
