# The scripted update role's links are a header-only test fixture.
target_include_directories(${bn} PRIVATE ${VD_ROOT}/tests/fixtures)
