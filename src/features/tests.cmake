# Under Wine the features' tests run inside the launcher of the local test
# servers: the PnL reads reach the scripted private exchange over the network,
# and the screener's feeds take their markets from the scripted exchange.
if(WIN32)
  set(vd_test_wrapper ${VD_ROOT}/tests/servers/harness.py)
endif()
