# The baseline replay is a header-only test fixture.
target_include_directories(${bn} PRIVATE ${VD_ROOT}/tests/fixtures)
