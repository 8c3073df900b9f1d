# The place-call benchmark answers through a capturing transport, paces with
# the tests' quick pacer and trades the tests' OKX instruments (header-only);
# its minimal client signs with OpenSSL.
target_include_directories(${bn} PRIVATE ${VD_ROOT}/tests/fixtures)
target_compile_options(${bn} PRIVATE -Wno-deprecated-declarations)
target_link_libraries(${bn} PRIVATE crypto)
