# The signer round trip runs the signer program the terminal carries.
add_dependencies(${bn} dovarsigner)
target_compile_definitions(${bn} PRIVATE VD_SIGNER_PROGRAM="$<TARGET_FILE:dovarsigner>")
target_include_directories(${bn} PRIVATE ${VD_ROOT}/tests/fixtures)
# The signature's arithmetic a second time, each source inside namespace
# `counted` and with a count of the Goldilocks products behind the hook of
# signer/goldilocks.h (bench/lighter_signer_counted.h), so that the benchmark
# counts what the library's own code does. Only this program has the count.
set(vd_counted_dir ${CMAKE_BINARY_DIR}/lighter_signer_counted)
foreach(src goldilocks ecgfp5 poseidon2 schnorr lighter_tx)
  set(out ${vd_counted_dir}/${src}.cpp)
  file(WRITE ${out}.in
       "#include \"lighter_signer_counted.h\"\nnamespace counted {\n#include \"signer/${src}.cpp\"\n}  // namespace counted\n")
  configure_file(${out}.in ${out} COPYONLY)
  target_sources(${bn} PRIVATE ${out})
endforeach()
target_sources(${bn} PRIVATE ${VD_ROOT}/bench/lighter_signer_count.cpp)
target_include_directories(${bn} PRIVATE ${VD_ROOT}/bench)
