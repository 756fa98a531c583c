# Every <name>_test.cpp in the calling directory becomes its own GoogleTest
# executable, linked with the given libraries and registered with CTest.
# The golden cases kept in the repository, and the shared set that the tests
# also check when it sits beside the checkout.
set(NODALIX_GOLDEN_DIR "${PROJECT_SOURCE_DIR}/tests/golden")
set(NODALIX_SHARED_GOLDEN_DIR "${PROJECT_SOURCE_DIR}/../shared/golden")

function(nodalix_add_gtests)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/support)
    target_compile_definitions(${name} PRIVATE
      NODALIX_TEST_VOLUME=${NODALIX_TEST_VOLUME}
      NODALIX_GOLDEN_DIR="${NODALIX_GOLDEN_DIR}"
      NODALIX_SHARED_GOLDEN_DIR="${NODALIX_SHARED_GOLDEN_DIR}")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()
