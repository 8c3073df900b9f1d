# Under Wine the account tests run inside the launcher of the local test
# servers: the live account's connector tests reach the scripted private
# exchange over the network.
if(WIN32)
  set(vd_test_wrapper ${VD_ROOT}/tests/servers/harness.py)
endif()
