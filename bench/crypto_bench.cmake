target_link_libraries(${bn} PRIVATE ssl crypto secp256k1)
