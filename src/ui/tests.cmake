# Drawing-layer tests under Wine need COM and the imaging component beside
# the render libraries the program links anyway.
if(WIN32)
  set(vd_test_libs windowscodecs ole32)
endif()
