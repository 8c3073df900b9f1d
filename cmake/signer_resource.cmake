# vd_carry_signer(TARGET PROGRAM DEPENDS...): links the program file PROGRAM
# (a path or a generator expression) into the Windows executable TARGET as
# its resource 2 of type RT_RCDATA, the Lighter signer that the program
# writes into its data folder and runs. The resource is compiled by windres
# into an object of its own that goes to the linker, outside the sources.
function(vd_carry_signer target program)
  set(rc ${CMAKE_BINARY_DIR}/${target}_signer.rc)
  set(obj ${CMAKE_BINARY_DIR}/${target}_signer_res.o)
  file(GENERATE OUTPUT ${rc} CONTENT "2 RCDATA \"${program}\"\n")
  add_custom_command(OUTPUT ${obj}
    COMMAND ${CMAKE_RC_COMPILER} -O coff -i ${rc} -o ${obj}
    DEPENDS ${rc} ${ARGN}
    VERBATIM)
  add_custom_target(${target}_signer_res DEPENDS ${obj})
  add_dependencies(${target} ${target}_signer_res)
  target_link_libraries(${target} PRIVATE ${obj})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${obj})
endfunction()
