# Market-data tests: under Wine they run inside the launcher that starts the
# local test servers (the scripted exchange and the snapshot host).
if(WIN32)
  set(vd_test_wrapper ${VD_ROOT}/tests/servers/harness.py)
endif()

# The catalogue end to end (every market's list through the local servers,
# then a start from the cache files) runs as a program of its own: after the
# other market-data tests in one process its first market fails to load.
if(WIN32)
  set(vd_catalogue_test ${VD_ROOT}/src/marketdata/instrument_lists_win_test.cpp)
  get_target_property(vd_md_sources ${name} SOURCES)
  list(REMOVE_ITEM vd_md_sources ${vd_catalogue_test})
  set_property(TARGET ${name} PROPERTY SOURCES ${vd_md_sources})
  add_executable(catalogue_win_tests ${vd_catalogue_test})
  target_compile_options(catalogue_win_tests PRIVATE ${vd_warn})
  target_link_options(catalogue_win_tests PRIVATE ${vd_link_static})
  target_link_libraries(catalogue_win_tests PRIVATE vd_fixtures vd gtest_main gtest gmock)
  set(vd_catalogue_data ${CMAKE_BINARY_DIR}/test-data/catalogue_win_tests)
  file(MAKE_DIRECTORY ${vd_catalogue_data})
  string(REPLACE "/" "\\" vd_catalogue_data "Z:${vd_catalogue_data}")
  add_test(NAME catalogue_win_tests
    COMMAND python3 ${vd_test_wrapper} -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:catalogue_win_tests>)
  set_tests_properties(catalogue_win_tests PROPERTIES TIMEOUT 900
    ENVIRONMENT "VD_SOURCE_DIR=${VD_ROOT};VD_BINARY_DIR=${CMAKE_BINARY_DIR};VD_DATA_DIR=${vd_catalogue_data}")
endif()
