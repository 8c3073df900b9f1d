# Under Wine the connector tests run inside the launcher of the local test
# servers: they reach the scripted exchanges' own dialects over the network.
if(WIN32)
  set(vd_test_wrapper ${VD_ROOT}/tests/servers/harness.py)
endif()
# The Lighter tests carry a test signer of their own
# (tests/test_signer/lighter_test_signer.cpp), a small console program built
# from the two sources it needs: in the Windows build as resource 2 of
# RT_RCDATA, as the terminal carries its signer; the host tests run the same
# program through hostSignerProgram.
if(NOT TARGET lighter_test_signer)
  add_executable(lighter_test_signer ${VD_ROOT}/tests/test_signer/lighter_test_signer.cpp
                 ${VD_ROOT}/src/core/json.cpp ${VD_ROOT}/src/net/hash.cpp)
  target_include_directories(lighter_test_signer PRIVATE ${VD_ROOT}/src)
  target_compile_options(lighter_test_signer PRIVATE -O2)
  if(WIN32)
    target_link_options(lighter_test_signer PRIVATE -municode -s ${vd_link_static})
  endif()
endif()
add_dependencies(${name} lighter_test_signer)
target_compile_definitions(${name} PRIVATE VD_TEST_SIGNER="$<TARGET_FILE:lighter_test_signer>")
if(WIN32)
  include(${VD_ROOT}/cmake/signer_resource.cmake)
  vd_carry_signer(${name} $<TARGET_FILE:lighter_test_signer> lighter_test_signer)
endif()
