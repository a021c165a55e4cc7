# The tests' header-only support and the local double of the service: HTTP
# and gateway servers on 127.0.0.1. Included by the tests, and by the
# benchmarks when a build has no tests, so that a benchmark over the double
# builds optimised too.
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH plimor_tests_dir)
add_library(plimor_test_support INTERFACE)
target_include_directories(plimor_test_support INTERFACE "${plimor_tests_dir}")
target_link_libraries(plimor_test_support INTERFACE plimor_core)

find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)

plimor_library(plimor_fake_service "${CMAKE_CURRENT_LIST_DIR}/fake_service"
    ALONE fake_community_routes.cpp fake_guild_routes.cpp fake_voice_routes.cpp)
target_include_directories(plimor_fake_service PUBLIC "${plimor_tests_dir}")
# Gui for the file store's still thumbnails.
target_link_libraries(plimor_fake_service PUBLIC plimor_core plimor_typing_styles Qt6::Gui Qt6::WebSockets Qt6::Network Qt6::Test)
# The download area signs its release manifest with Ed25519.
target_link_libraries(plimor_fake_service PRIVATE PkgConfig::SODIUM)
plimor_automoc(plimor_fake_service)
