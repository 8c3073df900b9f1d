# The replay of recorded primitives is a header-only test fixture.
target_include_directories(${bn} PRIVATE ${VD_ROOT}/tests/fixtures)
