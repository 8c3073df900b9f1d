# Market-data tests: under Wine they run inside the launcher that starts the
# local test servers (the scripted exchange and the snapshot host).
if(WIN32)
  set(vd_test_wrapper ${VD_ROOT}/tests/servers/harness.py)
endif()
