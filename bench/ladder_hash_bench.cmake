# The benchmark ladder and its recording account are header-only test fixtures.
target_include_directories(${bn} PRIVATE ${VD_ROOT}/tests/fixtures)
