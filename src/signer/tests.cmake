# The host tests start the built signer program through pipes.
if(NOT WIN32)
  add_dependencies(${name} dovarsigner)
  target_compile_definitions(${name} PRIVATE VD_SIGNER_PROGRAM="$<TARGET_FILE:dovarsigner>")
endif()
