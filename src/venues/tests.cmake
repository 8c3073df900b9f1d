# Under Wine the connector tests run inside the launcher of the local test
# servers: they reach the scripted exchanges' own dialects over the network.
if(WIN32)
  set(vd_test_wrapper ${VD_ROOT}/tests/servers/harness.py)
endif()
