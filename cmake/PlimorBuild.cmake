# Shared build settings: warnings for our own code, ccache, and the helpers
# that keep every library and test target declared the same way.

# ccache with the sloppiness that lets compiles that make or use a
# precompiled header hit at all; the launcher carries it, so a plain
# `cmake --build` caches as scripts/test does. The keys keep absolute paths:
# a precompiled header names its headers by the paths it was made from, and
# one made in another checkout, taken by a key relative to the checkout,
# makes every header it holds a second copy of the one the sources include.
find_program(PLIMOR_CCACHE ccache)
if(PLIMOR_CCACHE)
    set(CMAKE_CXX_COMPILER_LAUNCHER env
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime "${PLIMOR_CCACHE}")
endif()

# The build type of the test suite: optimised enough that the media and
# timing paths run as they do for users, without debug information, which
# doubles what every compile writes and every link reads. A developer who
# wants a debugger picks RelWithDebInfo or Debug.
# project() makes an empty entry for the flags of the type it is given, so a
# plain cache default would never apply: an empty entry takes the default.
foreach(language CXX C)
    if(NOT CMAKE_${language}_FLAGS_CHECK)
        set(CMAKE_${language}_FLAGS_CHECK "-O1 -DNDEBUG" CACHE STRING "${language} flags of the Check build type" FORCE)
    endif()
endforeach()
# The code that drives the program (test programs, benchmarks in this
# build, fuzz replays) is compiled without optimisation: it waits on the
# program far more than it computes, and -O1 made a sixth of every one of
# its compiles. The libraries under test keep the type's flags.
set(PLIMOR_DRIVER_OPTIONS $<$<CONFIG:Check>:-O0>)
set(CMAKE_EXE_LINKER_FLAGS_CHECK "" CACHE STRING "")
set(CMAKE_SHARED_LINKER_FLAGS_CHECK "" CACHE STRING "")
set(CMAKE_MODULE_LINKER_FLAGS_CHECK "" CACHE STRING "")
set(CMAKE_STATIC_LINKER_FLAGS_CHECK "" CACHE STRING "")
# Qt's imported targets know Release, RelWithDebInfo, MinSizeRel and Debug.
set(CMAKE_MAP_IMPORTED_CONFIG_CHECK Release RelWithDebInfo NONE "")

# mold links the many test programs in a fraction of GNU ld's time.
find_program(PLIMOR_MOLD mold)
option(PLIMOR_USE_MOLD "Link with mold when it is installed" ON)
if(PLIMOR_MOLD AND PLIMOR_USE_MOLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_link_options(-fuse-ld=mold)
endif()

# Unity builds: each library and each test folder compiles its sources in a
# few batches, so the Qt, QCoro and Boost headers are parsed once a batch
# instead of once a file. A source that cannot share a batch (two files with
# the same file-local name) is excluded with SKIP_UNITY_BUILD_INCLUSION.
option(PLIMOR_UNITY_BUILD "Compile the project's sources in unity batches" ON)
# A library batch of 24 costs about a quarter less than two of 12: each unit
# pays some 3.5 s that do not grow with its sources (GCC instantiating at
# the unit's end what the Qt, QCoro and Boost headers make of every use).
set(PLIMOR_UNITY_BATCH 24 CACHE STRING "Sources in one unity batch")
# A test file shares far more with its folder (QtTest, the double, the
# state, the support headers and what the compiler makes of them) than a
# library's source does with its neighbours: two batches of six tests cost
# more than half again one batch of twelve, so a test folder is one batch up
# to this size.
set(PLIMOR_TEST_UNITY_BATCH 32 CACHE STRING "Test sources in one unity batch")
# Sanitized builds run several times slower: their tests get longer limits.
set(PLIMOR_TEST_TIMEOUT_SCALE 1 CACHE STRING "Factor on every test's time limit")

# AUTOMOC compiles a unit of its own for every target, and with the target's
# precompiled header; our sources include their moc files themselves, so the
# unit is empty and needs no header.
function(plimor_automoc target)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    get_target_property(binary_dir ${target} BINARY_DIR)
    set_source_files_properties("${binary_dir}/${target}_autogen/mocs_compilation.cpp"
        TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# ALONE names the target's sources (relative to the calling folder) that
# compile on their own.
function(plimor_unity target)
    cmake_parse_arguments(ARG "" "BATCH" "ALONE" ${ARGN})
    if(NOT ARG_BATCH)
        set(ARG_BATCH ${PLIMOR_UNITY_BATCH})
    endif()
    if(PLIMOR_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ARG_BATCH})
        foreach(source ${ARG_ALONE})
            set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endforeach()
    endif()
endfunction()

set(PLIMOR_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wno-missing-field-initializers)
# Clang (the fuzz build) has no -Wshadow=local.
# Optimised, GCC 12 reads the value of an engaged std::optional or variant
# alternative as "maybe uninitialized" behind the very test that engages it
# (guarded reads in the recurrence rules, the speech meter, every Json
# moved through a coroutine); with warnings as errors that false alarm would
# stop CI, so GCC's flow-based guess is left out and the sanitizers keep
# watching real reads of uninitialised memory.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND PLIMOR_WARNINGS -Wshadow=local -Wno-maybe-uninitialized)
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
# In a batch GCC takes every source after the first for a header, and warns
# that a coroutine frame or lambda of it holds a file-local type, which only
# matters for a header included by several units.
if(PLIMOR_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND PLIMOR_WARNINGS -Wno-subobject-linkage)
endif()
# GCC collects its garbage once a unit's heap passes 128 MB and again each
# time it doubles; a batch of sources holds over a gigabyte of parsed Qt and
# templates, so it collected again and again for little. Collecting from
# 512 MB on and then only when the heap grew fivefold cut a fifth of a
# batch's compile for a third more memory at its peak.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(--param=ggc-min-expand=400 --param=ggc-min-heapsize=524288)
endif()
# ccache caches compiles that use a precompiled header only when the header is
# handed through the preprocessor output.
if(PLIMOR_CCACHE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-fpch-preprocess)
endif()

# A layer library: every source below `dir` is compiled into it, so adding a
# file needs no edit here.
function(plimor_library name dir)
    cmake_parse_arguments(ARG "" "" "EXCLUDE;ALONE" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h")
    foreach(excluded ${ARG_EXCLUDE})
        list(FILTER sources EXCLUDE REGEX "/${excluded}/")
    endforeach()
    if(NOT sources)
        set(sources "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
    endif()
    add_library(${name} STATIC ${sources})
    list(TRANSFORM ARG_ALONE PREPEND "${dir}/")
    plimor_unity(${name} ALONE ${ARG_ALONE})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/app")
    target_compile_options(${name} PRIVATE ${PLIMOR_WARNINGS})
    target_compile_definitions(${name} PUBLIC QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII
        QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
endfunction()

# The code that drives the program (a batched test folder, a fuzz replay, a
# benchmark in the test build) takes the headers shared by its kind
# (tests/CMakeLists.txt), by the libraries it links: the screens' the
# state's and the kit's, the others the core's. GCC takes a header only
# where every macro it looked at reads as when it was made: all of them are
# compiled threaded (`_REENTRANT`), as the media libraries' flags ask of some.
function(plimor_shared_headers target)
    if(NOT TARGET plimor_test_headers_core)
        return()
    endif()
    # The engine's and the media plugin's programs do not build on the core.
    set(shared "")
    foreach(library plimor_core plimor_data plimor_services plimor_remote_content plimor_photo_editor
            plimor_typing_styles plimor_state plimor_ui plimor_fake_service plimor_test_support)
        if(library IN_LIST ARGN)
            set(shared plimor_test_headers_core)
        endif()
    endforeach()
    if(NOT shared)
        return()
    endif()
    if("plimor_ui" IN_LIST ARGN)
        set(shared plimor_test_headers_ui)
    endif()
    target_precompile_headers(${target} REUSE_FROM ${shared})
    # A header GCC refuses is parsed again in silence; this says so, and CI
    # fails on it.
    target_compile_options(${target} PRIVATE -pthread -Winvalid-pch)
endfunction()

# A folder of tests: tests/<area>/tst_<name>.cpp are compiled together into
# one program, tst_<area>, with one precompiled header and one link, and each
# file stays the CTest case <area>_<name> (`tst_<area> <name>` runs it).
# PCH names the headers to precompile when the tests do not link the core
# library (the default is QtTest, QCoro and the JSON value).
# GLIB marks tests that load GLib: GLib keeps blocks from its own start-up
# that LeakSanitizer reports, and only full stacks let tools/lsan.supp tell
# them from ours (GLib has no frame pointers for the fast unwinder).
function(plimor_tests area)
    cmake_parse_arguments(ARG "GLIB" "" "LIBS;PCH;ALONE" ${ARGN})
    set(own_headers ${ARG_PCH})
    if(NOT ARG_PCH)
        set(ARG_PCH <QtTest/QTest> <QCoro/QCoroTask> "${PROJECT_SOURCE_DIR}/app/core/json/json.h")
    endif()
    file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp")
    set(target "tst_${area}")
    add_executable(${target} ${tests})
    target_link_libraries(${target} PRIVATE Qt6::Test plimor_test_main ${ARG_LIBS})
    # In unity batches a folder is one or two units, for which a header of
    # its own costs more than it saves (so it does for a folder of one
    # file): a batched folder takes the shared one of its kind.
    list(LENGTH tests count)
    if(count GREATER 1 AND NOT PLIMOR_UNITY_BUILD)
        target_precompile_headers(${target} PRIVATE ${ARG_PCH})
    elseif(NOT own_headers)
        plimor_shared_headers(${target} ${ARG_LIBS})
    endif()
    target_compile_options(${target} PRIVATE ${PLIMOR_WARNINGS} ${PLIMOR_DRIVER_OPTIONS})
    plimor_automoc(${target})
    plimor_unity(${target} BATCH ${PLIMOR_TEST_UNITY_BATCH} ALONE ${ARG_ALONE})
    foreach(source ${tests})
        get_filename_component(stem "${source}" NAME_WE)
        string(REPLACE "tst_" "" stem "${stem}")
        add_test(NAME "${area}_${stem}" COMMAND ${target} ${stem})
        math(EXPR timeout "300 * ${PLIMOR_TEST_TIMEOUT_SCALE}")
        # QtTest's own watchdog (five minutes a function by default) grows
        # with the test's limit, or a gallery's many rows abort a slow build.
        math(EXPR function_timeout "${timeout} * 1000")
        set_tests_properties("${area}_${stem}" PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=${function_timeout}" TIMEOUT ${timeout})
        if(ARG_GLIB)
            set_property(TEST "${area}_${stem}" APPEND PROPERTY ENVIRONMENT_MODIFICATION
                "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0")
        endif()
    endforeach()
endfunction()

# The program's allocator. Its state is millions of small, shared records
# replaced wholesale at every start-up payload; glibc's allocator spends more
# time sorting its bins for them than the program spends building them, and
# mimalloc's per-size pages do not. Sanitizers and fuzzing bring allocators of
# their own, so those builds keep the system's.
option(PLIMOR_MIMALLOC "Link the program and the benchmarks with mimalloc" ON)
add_library(plimor_allocator INTERFACE)
if(PLIMOR_MIMALLOC AND NOT PLIMOR_FUZZ AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    find_package(mimalloc 2.0 REQUIRED)
    target_link_libraries(plimor_allocator INTERFACE mimalloc)
    target_compile_definitions(plimor_allocator INTERFACE PLIMOR_MIMALLOC)
endif()
