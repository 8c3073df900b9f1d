# simdjson On-Demand is the reference road of the private-message benchmark.
find_package(simdjson QUIET)
if(TARGET simdjson::simdjson)
  target_link_libraries(${bn} PRIVATE simdjson::simdjson)
else()
  target_link_libraries(${bn} PRIVATE simdjson)
endif()
