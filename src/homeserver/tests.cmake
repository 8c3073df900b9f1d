# Under Wine the link's tests run inside the launcher of the local test
# servers: the scripted home server is met over WinHTTP.
if(WIN32)
  set(vd_test_wrapper ${VD_ROOT}/tests/servers/harness.py)
endif()
