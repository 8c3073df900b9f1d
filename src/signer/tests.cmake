# The tests start the built signer program through pipes: on the host by the
# path it was built at, under Wine from the build folder.
add_dependencies(${name} dovarsigner)
if(NOT WIN32)
  target_compile_definitions(${name} PRIVATE VD_SIGNER_PROGRAM="$<TARGET_FILE:dovarsigner>")
endif()
