# The shading library of the shader machine and its unit tests.
if(NOT TARGET kvm_shading)
  add_library(kvm_shading STATIC ${CMAKE_CURRENT_LIST_DIR}/shading.cpp)
  target_include_directories(kvm_shading PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(kvm_shading PRIVATE kelvac_warnings)

  if(BUILD_TESTING)
    find_package(GTest REQUIRED)
    include(GoogleTest)
    add_executable(shading_test ${PROJECT_SOURCE_DIR}/tests/unit/shading_test.cpp)
    target_link_libraries(shading_test PRIVATE kvm_shading kelvac_warnings GTest::gtest_main)
    gtest_discover_tests(shading_test DISCOVERY_TIMEOUT 30)
  endif()
endif()
