# The signer round trip runs the tests' signer program (src/venues/tests.cmake).
add_dependencies(${bn} lighter_test_signer)
target_compile_definitions(${bn} PRIVATE VD_TEST_SIGNER="$<TARGET_FILE:lighter_test_signer>")
target_include_directories(${bn} PRIVATE ${VD_ROOT}/tests/fixtures)
