# simdjson On-Demand is the reference road of the book benchmark.
find_package(simdjson QUIET)
if(TARGET simdjson::simdjson)
  target_link_libraries(${bn} PRIVATE simdjson::simdjson)
else()
  target_link_libraries(${bn} PRIVATE simdjson)
endif()
# The recorded exchange messages its recorded-chain rows read at run time
# (a run may name another folder with --messages=<folder>).
set(VD_EXCHANGE_MESSAGES "${VD_ROOT}/../shared/data/exchange-messages" CACHE PATH
    "Folder of recorded exchange messages for the book benchmark")
target_compile_definitions(${bn} PRIVATE VD_EXCHANGE_MESSAGES="${VD_EXCHANGE_MESSAGES}")
