# Network tests: under Wine they run inside the launcher that starts the local
# test servers; in the host build the reference libraries serve as oracles.
if(WIN32)
  set(vd_test_wrapper ${VD_ROOT}/tests/servers/harness.py)
else()
  set(vd_test_libs ssl crypto secp256k1)
endif()
