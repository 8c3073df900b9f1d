# The limits benchmark's accounts and keys are header-only test fixtures.
target_include_directories(${bn} PRIVATE ${VD_ROOT}/tests/fixtures)
