# nlohmann::json (header-only) and simdjson are the reference parsers.
find_package(simdjson QUIET)
if(TARGET simdjson::simdjson)
  target_link_libraries(${bn} PRIVATE simdjson::simdjson)
else()
  target_link_libraries(${bn} PRIVATE simdjson)
endif()
