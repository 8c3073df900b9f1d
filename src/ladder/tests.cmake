# Under Wine the ladder's tests run inside the launcher of the local test
# servers: a click on a live ladder reaches the scripted private exchange
# over the network.
if(WIN32)
  set(vd_test_wrapper ${VD_ROOT}/tests/servers/harness.py)
endif()
